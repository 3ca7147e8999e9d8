#include "aiuto.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tesmo::prova {

Cartella::Cartella() {
  std::string modello = (std::filesystem::temp_directory_path() / "tesmo-prova-XXXXXX").string();
  if (::mkdtemp(modello.data()) == nullptr) std::abort();
  percorso_ = std::filesystem::canonical(modello).string();
}

Cartella::~Cartella() {
  const auto* prova = ::testing::UnitTest::GetInstance()->current_test_info();
  if (prova != nullptr && prova->result()->Failed()) {
    std::fprintf(stderr, "cartella della prova lasciata in %s\n", percorso_.c_str());
    return;
  }
  std::error_code ignorato;
  std::filesystem::remove_all(percorso_, ignorato);
}

Uscita lancia(const std::vector<std::string>& argv, const std::string& ingresso, const std::string& cwd,
              const std::map<std::string, std::string>& env, double limite) {
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) std::abort();
  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  posix_spawn_file_actions_adddup2(&azioni, in[0], 0);
  posix_spawn_file_actions_adddup2(&azioni, out[1], 1);
  posix_spawn_file_actions_adddup2(&azioni, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
    posix_spawn_file_actions_addclose(&azioni, fd);
  posix_spawn_file_actions_addchdir_np(&azioni, cwd.c_str());
  std::vector<std::string> testi(argv);
  std::vector<char*> a;
  for (auto& t : testi) a.push_back(t.data());
  a.push_back(nullptr);
  std::vector<std::string> voci;
  for (const auto& [k, v] : env) voci.push_back(k + "=" + v);
  std::vector<char*> e;
  for (auto& v : voci) e.push_back(v.data());
  e.push_back(nullptr);
  pid_t pid = 0;
  Uscita u;
  int errore = ::posix_spawn(&pid, a[0], &azioni, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&azioni);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (errore != 0) {
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    return u;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t scritti = 0;
  int fdIn = in[1];
  if (ingresso.empty()) {
    ::close(fdIn);
    fdIn = -1;
  }
  auto fine = std::chrono::steady_clock::now() + std::chrono::duration<double>(limite);
  bool apertoOut = true, apertoErr = true;
  while (apertoOut || apertoErr) {
    auto resta =
        std::chrono::duration_cast<std::chrono::milliseconds>(fine - std::chrono::steady_clock::now())
            .count();
    if (resta <= 0) {
      u.scaduto = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3] = {
        {apertoOut ? out[0] : -1, POLLIN, 0}, {apertoErr ? err[0] : -1, POLLIN, 0}, {fdIn, POLLOUT, 0}};
    if (::poll(fds, 3, static_cast<int>(resta)) <= 0) continue;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        (i == 0 ? apertoOut : apertoErr) = false;
      } else {
        (i == 0 ? u.out : u.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (fdIn >= 0 && fds[2].revents != 0) {
      auto n = ::write(fdIn, ingresso.data() + scritti, ingresso.size() - scritti);
      if (n > 0) scritti += static_cast<std::size_t>(n);
      if (n <= 0 || scritti == ingresso.size()) {
        ::close(fdIn);
        fdIn = -1;
      }
    }
  }
  if (fdIn >= 0) ::close(fdIn);
  ::close(out[0]);
  ::close(err[0]);
  int stato = 0;
  ::waitpid(pid, &stato, 0);
  u.stato = WIFEXITED(stato) ? WEXITSTATUS(stato) : 128 + WTERMSIG(stato);
  return u;
}

std::map<std::string, std::string> ambiente(const std::string& casa) {
  const char* path = std::getenv("PATH");
  return {{"HOME", casa},
          {"PATH", path ? path : "/usr/bin:/bin"},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_AUTHOR_NAME", "Prova"},
          {"GIT_AUTHOR_EMAIL", "prova@example.invalid"},
          {"GIT_COMMITTER_NAME", "Prova"},
          {"GIT_COMMITTER_EMAIL", "prova@example.invalid"},
          {"LANG", "C.UTF-8"}};
}

void scrivi(const std::string& percorso, const std::string& contenuto) {
  std::filesystem::create_directories(std::filesystem::path(percorso).parent_path());
  std::ofstream(percorso, std::ios::binary) << contenuto;
}

std::string leggi(const std::string& percorso) {
  std::ifstream file(percorso, std::ios::binary);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

bool esiste(const std::string& percorso) { return ::access(percorso.c_str(), F_OK) == 0; }

std::string git(const std::string& cwd, const std::vector<std::string>& argomenti, const std::string& casa) {
  std::vector<std::string> argv{"/usr/bin/git"};
  argv.insert(argv.end(), argomenti.begin(), argomenti.end());
  auto u = lancia(argv, "", cwd, ambiente(casa));
  if (u.stato != 0) ADD_FAILURE() << "git failed: " << u.out << u.err;
  return u.out;
}

void nuovoRepo(const std::string& cartella, const std::string& casa) {
  std::filesystem::create_directories(cartella);
  git(cartella, {"init", "-q", "-b", "main"}, casa);
  commit(cartella, "LEGGIMI", "ciao\n", casa);
}

void commit(const std::string& cwd, const std::string& file, const std::string& contenuto,
            const std::string& casa) {
  scrivi(cwd + "/" + file, contenuto);
  git(cwd, {"add", "--", file}, casa);
  git(cwd, {"commit", "-q", "-m", "c " + file}, casa);
}

}  // namespace tesmo::prova
