// A real smbd for tests, on loopback, configured and kept in a scratch folder.
#include "support/samba_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/fixture.h"
#include "support/shell.h"

namespace delvo::testing {

namespace {

// Runs smbd as a child process on loopback, with a configuration and state folders of its own, and
// drives it through smbclient. The constructor checks what is needed, makes the folders and calls
// Start until an attempt is settled; Start writes the configuration, forks and polls the port. A
// positive pid_ is the mark of a running server, which Stop and an early exit of smbd set back to
// -1. Client and Log find their files through the same dir_.
constexpr const char* Smbd = "/usr/sbin/smbd";
constexpr const char* Smbclient = "/usr/bin/smbclient";

// A port on 127.0.0.1 that nothing listens on now (the kernel's pick).
int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // The port in the address is still 0, which asks the kernel to choose one at bind; getsockname
  // then reads the choice back.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  // The socket is closed by now, so the port is free but not reserved. 0 means that no port was
  // found.
  return port;
}

// A completed connection is the sign that the server is listening; it is closed at once, without
// any SMB traffic.
bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace

SambaServer::SambaServer(const std::string& folder) {
  if (::geteuid() != 0) {
    why_ = "running smbd needs root";
    return;
  }
  if (::access(Smbd, X_OK) != 0 || ::access(Smbclient, X_OK) != 0) {
    why_ = "smbd or smbclient is not installed (bash tools/install-deps)";
    return;
  }
  dir_ = NewScratchDir();
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "log", "ncalrpc", "binddns"}) {
    ::mkdir((dir_ + "/" + sub).c_str(), 0700);
  }
  // A port taken between the pick and smbd's bind makes smbd end: pick again.
  bool done = false;
  // True from Start means that no further attempt is wanted, not that smbd runs: a missing port or
  // a failed fork also answers true, with why_ set. False leads to another attempt on a newly
  // picked port.
  for (int attempt = 0; attempt < 4 && !done; ++attempt) done = Start(folder);
  if (pid_ <= 0 && why_.empty()) why_ = "smbd did not start: " + Log();
}

SambaServer::~SambaServer() { Stop(); }

bool SambaServer::Start(const std::string& folder) {
  port_ = FreePort();
  if (port_ == 0) {
    why_ = "no free port on 127.0.0.1";
    return true;
  }
  const std::string conf = dir_ + "/smb.conf";
  {
    // The inner block closes the stream, so the whole configuration is on disk before the child
    // starts smbd with it.
    std::ofstream f(conf);
    f << "[global]\n"
      << "  server role = standalone server\n"
      << "  workgroup = WORKGROUP\n"
      << "  netbios name = DELVOTEST\n"
      << "  interfaces = 127.0.0.1\n"
      << "  bind interfaces only = yes\n"
      << "  smb ports = " << port_ << "\n"
      << "  disable netbios = yes\n"
      << "  private dir = " << dir_ << "/private\n"
      << "  lock directory = " << dir_ << "/lock\n"
      << "  state directory = " << dir_ << "/state\n"
      << "  cache directory = " << dir_ << "/cache\n"
      << "  pid directory = " << dir_ << "/pid\n"
      << "  ncalrpc dir = " << dir_ << "/ncalrpc\n"
      << "  binddns dir = " << dir_ << "/binddns\n"
      << "  log file = " << dir_ << "/log/smbd.log\n"
      << "  log level = 1\n"
      << "  map to guest = Bad User\n"
      << "  guest account = root\n"
      << "  load printers = no\n"
      << "  printing = bsd\n"
      << "  printcap name = /dev/null\n"
      << "  disable spoolss = yes\n"
      // Samba's defaults, written out: the attributes live in user.DOSATTRIB
      // alone, none of them in the permission bits.
      << "  store dos attributes = yes\n"
      << "  map readonly = no\n"
      << "[share]\n"
      << "  path = " << folder << "\n"
      << "  read only = no\n"
      << "  guest ok = yes\n"
      << "  force user = root\n";
  }
  const std::string out = dir_ + "/log/smbd.out";
  const pid_t pid = ::fork();
  if (pid < 0) {
    why_ = "fork failed";
    return true;
  }
  if (pid == 0) {
    // Its own session and process group, so that Stop() reaches the
    // processes it starts and nothing else.
    ::setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    // Appending keeps the output of earlier attempts, so Log can show why each of them ended.
    const int log = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) ::dup2(in, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    ::execl(Smbd, "smbd", "--foreground", "--no-process-group", "-s", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(port_)) return true;
    int status = 0;
    // smbd ended before it accepted a connection. This call has also reaped it, so pid_ is cleared
    // to keep Stop from signalling a process number that may be reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running after 20 seconds without accepting: it is ended here, so that the next attempt
  // does not leave it behind when pid_ is overwritten.
  Stop();
  return false;
}

void SambaServer::Stop() {
  // The guard matters for the negated pid below: -1 would become process 1, and 0 would mean the
  // caller's own group.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // 0 means that the child still runs. It gets 5 seconds to end by itself, then the group is
  // killed and a blocking wait reaps the child, so no zombie stays.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::string SambaServer::Client(const std::string& commands, int* status) const {
  // The server's own smb.conf is passed, so the client does not read the system's. Standard error
  // is merged into the output, where the search for NT_STATUS_ below can see it.
  const std::string cmd = std::string(Smbclient) + " -s " + Quote(dir_ + "/smb.conf") + " -p " + std::to_string(port_) +
                          " -N //127.0.0.1/share -c " + Quote(commands) + " 2>&1 </dev/null";
  std::string out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    else ADD_FAILURE() << "cannot run " << cmd;
    return out;
  }
  char buf[4096];
  // Reads to the end before pclose, as a client with more output than the pipe holds would
  // otherwise block.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  const int rc = ::pclose(pipe);
  // An end other than a normal exit, such as by a signal, counts as -1.
  int code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  // smbclient ends with 0 after a command that failed; it says so with the status.
  if (code == 0 && out.find("NT_STATUS_") != std::string::npos) code = 1;
  if (status != nullptr) *status = code;
  else if (code != 0) ADD_FAILURE() << cmd << " ended with " << code << ":\n" << out;
  return out;
}

std::string SambaServer::Log() const {
  // Joins what smbd printed on its standard streams with the log file named in the configuration.
  // dir_ is empty when the constructor gave up before making the folder.
  return dir_.empty() ? std::string() : ReadFile(dir_ + "/log/smbd.out") + ReadFile(dir_ + "/log/smbd.log");
}

}  // namespace delvo::testing
