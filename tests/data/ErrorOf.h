#pragma once
// The message of the data-access error an action raises, or "(no error)".

#include <functional>
#include <string>

#include "data/Connection.h"

inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const data::Error& e) {
    return e.what();
  }
  return "(no error)";
}
