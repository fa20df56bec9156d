// LineReader: a buffered reader of whole lines from a serial port.
//
// Each reader keeps its own buffer of bytes read past the last line; the port
// it reads stays alive as long as the reader does. Not safe for concurrent use:
// one task reads through one reader.
#pragma once

#include <memory>
#include <string>

#include "board/serial_port.h"
#include "platform/status.h"

namespace act {

class LineReader {
 public:
  explicit LineReader(std::shared_ptr<SerialPort> port) : port_(std::move(port)) {}

  // Reads up to and including the next line feed. Returns OK with *line the
  // bytes as read, line feed included. On a read failure (the port closed, or
  // "EOF" when the other end went away) returns the error with *line the bytes
  // read before it, normally none.
  Status readLine(std::string* line);

  const std::shared_ptr<SerialPort>& port() const { return port_; }

 private:
  std::shared_ptr<SerialPort> port_;
  std::string buffer_;  // bytes read past the last line handed out
};

}  // namespace act
