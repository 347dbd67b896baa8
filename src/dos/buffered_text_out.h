// The listing sink as both hosts write it: a block buffer over a file the
// host writes, every failure checked and reported with the sink's name.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "dos/text_out.h"

namespace delvo {

class BufferedTextOut : public TextOut {
 public:
  // `name` says what a failed write was writing, in a report ("cannot
  // write " and the name): "the listing to standard output", "DELVO.LOG".
  // `beforeWrite`, when set, is called before each write to the file (one
  // that may wait for a reader).
  BufferedTextOut(std::string name, std::function<void()> beforeWrite);
  BufferedTextOut(const BufferedTextOut&) = delete;
  BufferedTextOut& operator=(const BufferedTextOut&) = delete;

  void Write(std::string_view text) override;
  void Flush() override;
  void Close() override;
  void Abandon() noexcept override;

 protected:
  enum class Outcome { Written, BrokenPipe, Interrupted, Failed };
  // Writes all of `bytes`; on Failed, `code` is the old system's number.
  virtual Outcome WriteFile(std::string_view bytes, int& code) = 0;
  // Closes the file when the sink owns it; answers 0 or the error number.
  // `quietly`: no error is wanted.
  virtual int CloseFile(bool quietly) = 0;
  // Each host's destructor calls Abandon() while its file is still there.

 private:
  void WriteOut();

  static constexpr size_t Capacity = 64 * 1024;
  std::string name_;
  std::function<void()> beforeWrite_;
  std::string buffer_;
  bool open_ = true;
};

}  // namespace delvo
