#pragma once
// A view that could not read the library keeps what it showed: the cause is
// logged at error level and announced as an error.

#include "core/error.h"

namespace tidelark::ui {

class UiState;

void report_read_failure(UiState& state, const Error& error);

}  // namespace tidelark::ui
