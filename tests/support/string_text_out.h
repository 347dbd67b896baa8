// A text file in memory, in place of standard output or DELVO.LOG.
#pragma once

#include <string>
#include <string_view>

#include "dos/text_out.h"

namespace delvo {

// Collects the text written to it.
class StringTextOut : public TextOut {
 public:
  explicit StringTextOut(std::string& into) : into_(into) {}
  void Write(std::string_view text) override {
    if (!closed_) into_.append(text);
  }
  void Close() override { closed_ = true; }
  void Abandon() noexcept override { closed_ = true; }

 private:
  std::string& into_;
  bool closed_ = false;
};

}  // namespace delvo
