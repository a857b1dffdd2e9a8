// The runtime program as a separate process over the generated sample: the
// sample written into a temporary folder, the program bound to it through a
// configuration folder of its own, started offscreen with a runtime folder
// of its own (mode 0700, where its lock and its DDE service "CVN" live) and
// its message boxes answered from a file. Start() returns once the service
// answers; Stop() ends the program as the desktop would (SIGTERM) and waits
// for it. Every wait has a time-out; a program that does not end is killed.
//
// A client in the test process finds the service through XDG_RUNTIME_DIR:
// hold a ScopedEnv("XDG_RUNTIME_DIR", process.RuntimeDir()) while talking.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dde.h"
#include "sampleproject.h"

extern char** environ;

namespace zem::testing {

// Starts cvnrun (or a copy) offscreen with its own runtime and configuration
// folders, its message boxes answered from the file boxes, in workDir (empty:
// this process's); extra: further variables (they win); errorFile: where its
// standard error goes (empty: this process's); launcher: a program and its
// arguments that run cvnrun (a memory checker; empty: none). The child's
// pid, -1 when it could not be started.
inline pid_t SpawnCvnrun(const std::string& program, const std::string& runtimeDir,
                         const std::string& configDir, const std::string& boxes,
                         const std::string& workDir = "",
                         const std::map<std::string, std::string>& extra = {},
                         const std::string& errorFile = "",
                         const std::vector<std::string>& launcher = {}) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["QT_QPA_PLATFORM"] = "offscreen";
  env["XDG_RUNTIME_DIR"] = runtimeDir;
  env["XDG_CONFIG_HOME"] = configDir;
  if (!boxes.empty()) env["CVN_TEST_MESSAGE_BOXES"] = boxes;
  for (const auto& [key, value] : extra) env[key] = value;
  std::vector<std::string> entries;
  for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  if (!errorFile.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
  std::vector<std::string> args = launcher;
  args.push_back(program);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Sets an environment variable for its lifetime (unset: nullopt) and puts
// back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_)
      setenv(name_.c_str(), saved_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

class CvnrunProcess {
 public:
  // program: the cvnrun binary; examples: the folder of the sample's sources.
  CvnrunProcess(std::string program, std::string examples)
      : program_(std::move(program)), examples_(std::move(examples)) {
    char pattern[] = "/tmp/cvnrun-proc-XXXXXX";
    if (mkdtemp(pattern)) root_ = pattern;
  }
  ~CvnrunProcess() {
    Stop();
    if (!root_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(root_, ignored);
    }
  }
  CvnrunProcess(const CvnrunProcess&) = delete;
  CvnrunProcess& operator=(const CvnrunProcess&) = delete;

  // The sample's folder (the bound project's files), the configuration and
  // runtime folders the program gets, and the answers file of its boxes.
  std::string WorkDir() const { return root_ + "/work"; }
  std::string ConfigDir() const { return root_ + "/config"; }
  std::string RuntimeDir() const { return root_ + "/run"; }
  std::string BoxesFile() const { return root_ + "/boxes"; }
  // What its message boxes showed ("caption|text" a line, UTF-8).
  std::string BoxesLog() const { return ReadAll(BoxesFile() + ".log"); }
  pid_t Pid() const { return pid_; }
  const std::string& Error() const { return error_; }

  // Environment variables for the next start (they win over the offscreen
  // platform and the answers file; an empty CVN_TEST_MESSAGE_BOXES shows
  // the boxes), and the file its standard error goes to (empty: ours).
  void SetEnvironment(const std::string& name, const std::string& value) { extra_[name] = value; }
  void SetErrorFile(const std::string& path) { errorFile_ = path; }
  // The program that runs cvnrun at the next start, with its arguments
  // (empty: cvnrun itself). The pid stays the program's.
  void SetLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }

  // Writes and binds the sample, starts the program and waits until its
  // DDE service answers. answers: the buttons its message boxes press in
  // turn (OK afterwards). False (Error() says why) when any step failed.
  bool Start(const std::vector<int>& answers = {}, int timeoutMs = 60000) {
    return Prepare() && Launch(answers, timeoutMs);
  }

  // The first half of Start: the sample written and bound (its files and
  // settings may be changed before Launch).
  bool Prepare() {
    if (root_.empty()) return Fail("no temporary folder");
    std::error_code ec;
    for (const std::string& dir : {WorkDir(), ConfigDir(), RuntimeDir()})
      std::filesystem::create_directories(dir, ec);
    if (chmod(RuntimeDir().c_str(), 0700) != 0) return Fail("runtime folder");
    std::string what;
    if (int code = zem::sample::WriteSampleProject(examples_, WorkDir(), what); code != 0)
      return Fail("sample: " + std::to_string(code) + " " + what);
    ScopedEnv config("XDG_CONFIG_HOME", ConfigDir());
    if (!zem::sample::BindRuntimeToSample(program_, WorkDir())) return Fail("binding");
    return true;
  }

  // The second half of Start: the program started on the prepared sample.
  bool Launch(const std::vector<int>& answers = {}, int timeoutMs = 60000) {
    {
      std::ofstream boxes(BoxesFile());
      for (int answer : answers) boxes << answer << '\n';
    }
    if (!Spawn()) return false;
    return WaitForService(timeoutMs);
  }

  // The program's settings file in the sample's private folder.
  std::string SettingsFile() const {
    return WorkDir() + "/privat/" + program_.substr(program_.find_last_of('/') + 1) + ".INI";
  }

  // Waits until a conversation with that topic of "CVN" can start (the
  // program opens its start windows after its service).
  bool WaitForTopic(const std::string& topic, int timeoutMs = 30000) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", RuntimeDir());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
      zem::dde::Client client;
      if (client.Connect("CVN", topic, 5000)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline && Running());
    return false;
  }

  // Waits until the program has ended (SIGTERM first when it still runs):
  // its exit code, 1000 + the signal when a signal ended it, -1 when it had
  // to be killed, -2 when it never ran.
  int Stop(int timeoutMs = 30000) {
    if (pid_ <= 0) return exitCode_;
    kill(pid_, SIGTERM);
    exitCode_ = WaitForExit(timeoutMs);
    return exitCode_;
  }

  // Waits for the program to end by itself (see Stop for the answer).
  int WaitForExit(int timeoutMs) {
    if (pid_ <= 0) return exitCode_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      exitCode_ = -1;
    } else {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    pid_ = -1;
    return exitCode_;
  }

  // Whether it still runs (an ended program is reaped; Stop answers its
  // code then).
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }

 private:
  bool Fail(const std::string& why) {
    error_ = why;
    return false;
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool Spawn() {
    pid_ = SpawnCvnrun(program_, RuntimeDir(), ConfigDir(), BoxesFile(), WorkDir(), extra_,
                       errorFile_, launcher_);
    if (pid_ < 0) return Fail("spawn failed");
    return true;
  }

  // The service answers once a connect is refused or confirmed (no socket,
  // or nobody listening on it, is NoService).
  bool WaitForService(int timeoutMs) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", RuntimeDir());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Running())
        return Fail("cvnrun ended (" + std::to_string(exitCode_) + ") before its service answered");
      zem::dde::Client probe;
      if (probe.Connect("CVN", "", 2000) || probe.LastError() == zem::dde::ClientError::Refused)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Fail("the service \"CVN\" did not answer in time");
  }

  std::string program_, examples_, root_, error_, errorFile_;
  std::map<std::string, std::string> extra_;
  std::vector<std::string> launcher_;
  pid_t pid_ = -1;
  int exitCode_ = -2;
};

}  // namespace zem::testing
