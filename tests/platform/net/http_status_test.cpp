/*
 * Checks that describe_http_status joins a code with its standard reason phrase, and with a
 * placeholder for an unassigned code such as 299.
 */
#include "platform/net/http_status.h"

#include <gtest/gtest.h>

namespace lumirel {
namespace {

TEST(HttpStatus, DescribesWithTheStandardPhrase) {
  EXPECT_EQ(describe_http_status(401), "401 Unauthorized");
  EXPECT_EQ(describe_http_status(404), "404 Not Found");
  EXPECT_EQ(describe_http_status(503), "503 Service Unavailable");
  EXPECT_EQ(describe_http_status(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace lumirel
