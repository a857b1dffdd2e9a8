// Starts the zem_station helper as a separate process (another station) and
// talks to it line by line over pipes. See zem_station.cpp for the commands.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace zem::testing {

class StationProcess {
 public:
  StationProcess() {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::string path = std::string(ZEM_HELPERS_DIR) + "/zem_station";
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = fdopen(toChild[1], "w");
    out_ = fdopen(fromChild[0], "r");
  }
  ~StationProcess() {
    if (in_) {
      fputs("quit\n", in_);
      fclose(in_);
    }
    if (out_) fclose(out_);
    if (pid_ > 0) {
      // A station that ended with an error (a leak report of the sanitizer
      // exits with a code of its own, another report aborts) fails the test.
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_) {
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
          ADD_FAILURE() << "the station ended with code " << WEXITSTATUS(status);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT)
          ADD_FAILURE() << "the station aborted";
      }
    }
  }
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;

  bool Running() const { return pid_ > 0 && in_ && out_; }

  // Sends one command and answers the reply line (without the line end).
  std::string Ask(const std::string& command) {
    if (!Send(command)) return "no station";
    return Receive();
  }

  // Sends a command without waiting for its reply (a lock request that
  // waits); Receive() reads the reply later.
  bool Send(const std::string& command) {
    if (!Running()) return false;
    fputs((command + "\n").c_str(), in_);
    fflush(in_);
    return true;
  }
  std::string Receive() {
    if (!Running()) return "no station";
    char buf[4096];
    if (!fgets(buf, sizeof buf, out_)) return "no answer";
    std::string reply(buf);
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    return reply;
  }

  // True when a reply can be read within timeoutMs.
  bool ReplyReady(int timeoutMs) {
    if (!Running()) return false;
    struct pollfd p = {fileno(out_), POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
  }

  // Sends a signal (SIGSTOP makes a station that hangs, SIGCONT wakes it).
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }

  // Ends the station as a crash would (SIGKILL): it leaves nothing tidy.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (in_) fclose(in_);
    if (out_) fclose(out_);
    in_ = out_ = nullptr;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

}  // namespace zem::testing
