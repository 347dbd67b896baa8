// The listing written through the console that shares its screen.
#include "dos/console_listing.h"

namespace delvo {

namespace {

class ConsoleListing final : public TextOut {
 public:
  explicit ConsoleListing(Console& console) : console_(console) {}
  void Write(std::string_view text) override {
    if (!closed_) console_.WriteListing(text);
  }
  void Close() override {
    closed_ = true;
    console_.Flush();
  }
  void Abandon() noexcept override { closed_ = true; }

 private:
  Console& console_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<TextOut> MakeConsoleListing(Console& console) { return std::make_unique<ConsoleListing>(console); }

}  // namespace delvo
