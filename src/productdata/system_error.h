// The error of a failed system call on a path, as the product data code
// reports it: "open product/productcatalog.zip: No such file or directory".
#pragma once

#include <cstring>
#include <string>

#include "platform/status.h"

namespace act {

inline Status systemError(const char* op, const std::string& path, int err) {
  return Status::Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

}  // namespace act
