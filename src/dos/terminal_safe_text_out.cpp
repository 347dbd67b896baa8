// Raw records shown on a terminal as the listing shows names there.
#include "dos/terminal_safe_text_out.h"

#include <string>

#include "dos/shown_text.h"

namespace delvo {

namespace {

class TerminalSafeTextOut final : public TextOut {
 public:
  explicit TerminalSafeTextOut(std::unique_ptr<TextOut> inner) : inner_(std::move(inner)) {}
  void Write(std::string_view text) override {
    shown_.clear();
    AppendShown(shown_, text);
    inner_->Write(TerminalText(shown_, scratch_));
  }
  void Flush() override { inner_->Flush(); }
  void Close() override { inner_->Close(); }
  void Abandon() noexcept override { inner_->Abandon(); }

 private:
  std::unique_ptr<TextOut> inner_;
  std::string shown_;
  std::string scratch_;
};

}  // namespace

std::unique_ptr<TextOut> MakeTerminalSafeTextOut(std::unique_ptr<TextOut> inner) {
  return std::make_unique<TerminalSafeTextOut>(std::move(inner));
}

}  // namespace delvo
