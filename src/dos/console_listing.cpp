// The listing and the notices written through the console that shares their screen.
#include "dos/console_listing.h"

namespace delvo {

namespace {

// Passes listing text to a borrowed console, which must outlive the sink, and drops whatever is
// written after Close or Abandon. Notices go to that console or to a fallback, as a flag fixed at
// creation says.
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
  // Unlike Close this does not flush, so nothing here can throw.
  void Abandon() noexcept override { closed_ = true; }

 private:
  Console& console_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<TextOut> MakeConsoleListing(Console& console) { return std::make_unique<ConsoleListing>(console); }

std::function<void(std::string_view)> MakeNoticeSink(Console& console, bool stderrIsConsole,
                                                     std::function<void(std::string_view)> toStderr) {
  return [&console, stderrIsConsole, toStderr = std::move(toStderr)](std::string_view line) {
    if (stderrIsConsole) {
      // A progress display leaves the cursor at the row's start, so this wipes its text before a
      // shorter notice lands on it.
      console.ClrEol();
      console.Write("DELVO: ");
      console.Write(line);
      console.Write("\r\n");
      return;
    }
    console.Flush();
    toStderr(line);
  };
}

}  // namespace delvo
