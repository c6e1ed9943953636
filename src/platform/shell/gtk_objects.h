#pragma once
// What the GTK half of the shell shares: GLib objects owned as std::unique_ptr, and the
// script world of the shell's own calls into the page.

#include <glib-object.h>

#include <memory>

namespace lumirel::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// The script world of the shell's own calls, apart from the page's globals.
inline constexpr const char* kShellWorld = "lumirel-shell";

}  // namespace lumirel::shell
