#include "aiuto.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

Figlio::Figlio(const Avvio& avvio) : segnaleDiFine_(avvio.segnaleDiFine) {
  int in[2], out[2] = {-1, -1}, err[2] = {-1, -1};
  const bool pipe = avvio.uscita.empty();
  if (::pipe(in) != 0 || (pipe && (::pipe(out) != 0 || ::pipe(err) != 0))) std::abort();
  posix_spawn_file_actions_t azioni;
  posix_spawn_file_actions_init(&azioni);
  posix_spawn_file_actions_adddup2(&azioni, in[0], 0);
  if (!pipe) {
    posix_spawn_file_actions_addopen(&azioni, 1, avvio.uscita.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&azioni, 1, 2);
  } else {
    posix_spawn_file_actions_adddup2(&azioni, out[1], 1);
    if (avvio.senzaErrori) {
      posix_spawn_file_actions_addopen(&azioni, 2, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&azioni, err[1], 2);
    }
  }
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    if (fd >= 0) posix_spawn_file_actions_addclose(&azioni, fd);
  }
  if (!avvio.cartella.empty()) posix_spawn_file_actions_addchdir_np(&azioni, avvio.cartella.c_str());
  std::vector<std::string> testi(avvio.argomenti);
  std::vector<char*> a;
  for (auto& t : testi) a.push_back(t.data());
  a.push_back(nullptr);
  std::vector<std::string> voci;
  for (const auto& [k, v] : avvio.ambiente) voci.push_back(k + "=" + v);
  std::vector<char*> e;
  for (auto& v : voci) e.push_back(v.data());
  e.push_back(nullptr);
  if (::posix_spawn(&pid_, a[0], &azioni, nullptr, a.data(), e.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&azioni);
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) ::close(fd);
  }
  ingresso_ = in[1];
  out_ = out[0];
  err_ = err[0];
  ::fcntl(ingresso_, F_SETFL, O_NONBLOCK);  // writes wait in poll, with a time limit
  ::signal(SIGPIPE, SIG_IGN);
}

Figlio::~Figlio() {
  chiudiIngresso();
  for (int fd : {out_, err_}) {
    if (fd >= 0) ::close(fd);
  }
  if (pid_ > 0) {  // never kill(-1): that would signal every process of the user
    ::kill(pid_, segnaleDiFine_);
    ::kill(pid_, SIGCONT);  // a test that stopped it may have ended before letting it go on
    ::waitpid(pid_, nullptr, 0);
  }
}

void Figlio::segnale(int quale) const {
  if (pid_ > 0) ::kill(pid_, quale);
}

bool Figlio::scrivi(const std::string& testo, int millisecondi) {
  std::size_t scritti = 0;
  while (scritti < testo.size()) {
    pollfd p{ingresso_, POLLOUT, 0};
    if (ingresso_ < 0 || ::poll(&p, 1, millisecondi) <= 0) return false;
    auto n = ::write(ingresso_, testo.data() + scritti, testo.size() - scritti);
    if (n < 0 && errno != EAGAIN) return false;
    if (n > 0) scritti += static_cast<std::size_t>(n);
  }
  return true;
}

void Figlio::chiudiIngresso() {
  if (ingresso_ >= 0) ::close(ingresso_);
  ingresso_ = -1;
}

std::string Figlio::riga(int millisecondi) {
  for (;;) {
    if (auto fine = daLeggere_.find('\n'); fine != std::string::npos) {
      auto r = daLeggere_.substr(0, fine);
      daLeggere_.erase(0, fine + 1);
      return r;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, millisecondi) <= 0) return "<nessuna risposta>";
    char b[4096];
    auto n = ::read(out_, b, sizeof b);
    if (n <= 0) return "<fine>";
    daLeggere_.append(b, static_cast<std::size_t>(n));
  }
}

int Figlio::attendi() {
  if (pid_ <= 0) return -1;
  int stato = 0;
  ::waitpid(pid_, &stato, 0);
  pid_ = -1;
  return WIFEXITED(stato) ? WEXITSTATUS(stato) : 128 + WTERMSIG(stato);
}

Uscita Figlio::finisci(const std::string& ingresso, double limite) {
  Uscita u;
  if (pid_ <= 0) return u;
  std::size_t scritti = 0;
  if (ingresso.empty()) chiudiIngresso();
  auto fine = std::chrono::steady_clock::now() + std::chrono::duration<double>(limite);
  bool apertoOut = out_ >= 0, apertoErr = err_ >= 0;
  while (apertoOut || apertoErr) {
    auto resta =
        std::chrono::duration_cast<std::chrono::milliseconds>(fine - std::chrono::steady_clock::now())
            .count();
    if (resta <= 0) {
      u.scaduto = true;
      ::kill(pid_, SIGKILL);
      break;
    }
    pollfd fds[3] = {
        {apertoOut ? out_ : -1, POLLIN, 0}, {apertoErr ? err_ : -1, POLLIN, 0}, {ingresso_, POLLOUT, 0}};
    if (::poll(fds, 3, static_cast<int>(resta)) <= 0) continue;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) {
        (i == 0 ? apertoOut : apertoErr) = false;
      } else {
        (i == 0 ? u.out : u.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (ingresso_ >= 0 && fds[2].revents != 0) {
      auto n = ::write(ingresso_, ingresso.data() + scritti, ingresso.size() - scritti);
      if (n > 0) scritti += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN) || n == 0 || scritti == ingresso.size()) chiudiIngresso();
    }
  }
  chiudiIngresso();
  u.stato = attendi();
  if (u.scaduto && u.stato == -1) u.stato = 128 + SIGKILL;
  return u;
}

Uscita lancia(const std::vector<std::string>& argv, const std::string& ingresso, const std::string& cwd,
              const std::map<std::string, std::string>& env, double limite) {
  return Figlio({.argomenti = argv, .cartella = cwd, .ambiente = env}).finisci(ingresso, limite);
}

bool aspetta(const std::function<bool()>& fatto, double limite) {
  auto fine = std::chrono::steady_clock::now() + std::chrono::duration<double>(limite);
  auto pausa = std::chrono::milliseconds(10);
  while (!fatto()) {
    if (std::chrono::steady_clock::now() > fine) return false;
    std::this_thread::sleep_for(pausa);
    pausa = std::min(pausa * 2, std::chrono::milliseconds(200));
  }
  return true;
}

bool gruppoFinito(pid_t gruppo) { return gruppo > 1 && ::kill(-gruppo, 0) != 0 && errno == ESRCH; }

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
