#pragma once
// The application context of this build: configuration, page files, window icon,
// product information and permission grant. Built once, on the start-up thread.

#include <string_view>

#include "app_context/app_identity.h"
#include "common/result.h"
#include "platform/shell/application_context.h"
#include "platform/shell/asset_table.h"

namespace lumirel {

// Takes the page files over. `version` is the executable's own (the product's unless a
// test build says otherwise). Fails only when one of the build's own literals is
// malformed (the development address, the version, the window pattern).
Result<shell::ApplicationContext> build_app_context(shell::AssetTable assets, std::string_view version = kVersionText);

// The start-up thread's body: builds the context from the page files the entry made.
Result<shell::ApplicationContext> run_context_thread(shell::AssetTable assets, std::string_view version = kVersionText);

}  // namespace lumirel
