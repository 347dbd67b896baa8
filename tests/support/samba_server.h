// A real Samba server for tests: smbd on 127.0.0.1 and a free port, sharing
// one folder, with its own configuration and state in a fresh folder.
#pragma once

#include <sys/types.h>

#include <string>

namespace delvo::testing {

// smbd sharing `folder` as "share" to guests (as root, so that every client
// request may set attributes), storing DOS attributes in user.DOSATTRIB as
// Samba does by default. Nothing of the system's Samba configuration or
// state is read or written: configuration, private, lock, state, cache, pid
// and log folders are its own. Stopped (with the processes it started) when
// this goes. Needs root and smbd; Ready() says whether it runs, Why() why not.
class SambaServer {
 public:
  explicit SambaServer(const std::string& folder);
  ~SambaServer();
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;

  bool Ready() const { return pid_ > 0; }
  const std::string& Why() const { return why_; }
  int Port() const { return port_; }

  // Runs smbclient on the share with these commands (its -c, for example
  // "setmode a.txt +h"); answers what it printed, its exit status in
  // `status` (1 also when a command printed an NT_STATUS error, which
  // smbclient does not count; when null, a failure fails the calling test).
  std::string Client(const std::string& commands, int* status = nullptr) const;

  // The server's log, for a failure message.
  std::string Log() const;

 private:
  bool Start(const std::string& folder);
  void Stop();

  std::string dir_;  // configuration and state
  std::string why_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace delvo::testing
