#pragma once

#include <string>
#include <utility>

#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace tovalnex {

// What a command answers: JSON text to resolve the page's promise with, or an error text to reject it.
// Results travel as serialised JSON so that large answers (the notes list) can be written by a fast
// writer once and handed to the page without another conversion.
class CommandResult {
 public:
  static CommandResult json(const Json& value) { return CommandResult(value.dump(), true); }
  static CommandResult raw_json(std::string text) { return CommandResult(std::move(text), true); }
  static CommandResult null() { return CommandResult("null", true); }
  static CommandResult error(std::string text) { return CommandResult(std::move(text), false); }

  CommandResult(Error e) : CommandResult(std::move(e.text), false) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return ok_; }
  // The JSON text of a success; the error text of a failure.
  const std::string& text() const { return text_; }
  // Parses the success value (tests and small callers).
  Json value() const { return ok_ ? Json::parse(text_) : Json(); }

 private:
  CommandResult(std::string text, bool ok) : text_(std::move(text)), ok_(ok) {}
  std::string text_;
  bool ok_;
};

}  // namespace tovalnex
