#pragma once
// A reply sink for the plug-in tests: keeps the call's answer as one text, "resolved
// <answer json>" or "rejected <failure text>", empty while unanswered.

#include <string>

#include "platform/shell/invocation.h"

namespace lumirel::testing_support {

class TextReplySink : public shell::ReplySink {
 public:
  void resolve(std::string answer) override { text = "resolved " + answer; }
  void reject(std::string failure) override { text = "rejected " + failure; }
  std::string text;
};

}  // namespace lumirel::testing_support
