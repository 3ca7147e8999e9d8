// Each portable fallback against the system's own mechanism, on the same cases: where both can know, they
// agree; where the fallback cannot, it errs on the side that loses nothing.
#include "base/sistema.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "aiuto.hpp"
#include "base/sveglia.hpp"

namespace tesmo {
namespace {

using Orologio = std::chrono::steady_clock;

struct Modo {
  const char* nome;
  int (*attesaFiglio)(pid_t);
  int (*attendi)(int, int, int);
  bool (*gruppoVivo)(pid_t);
  std::string (*eseguibile)(const std::string&);
};
const Modo kModi[] = {
    {"sistema", Sistema::attesaFiglio, Sistema::attendi, Sistema::gruppoVivo, Sistema::eseguibile},
    {"posix", Posix::attesaFiglio, Posix::attendi, Posix::gruppoVivo, Posix::eseguibile}};

// Whether the child is seen to end within `secondi`: through the descriptor when there is one, else by
// asking (never reaping: the child stays a zombie for the caller).
bool vistoFinire(const Modo& m, pid_t pid, double secondi) {
  int fd = m.attesaFiglio(pid);
  auto fine = Orologio::now() +
              std::chrono::duration_cast<Orologio::duration>(std::chrono::duration<double>(secondi));
  if (fd >= 0) {
    bool visto = m.attendi(-1, fd, static_cast<int>(std::ceil(secondi * 1000))) == 2;
    ::close(fd);
    return visto;
  }
  do {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (Orologio::now() < fine);
  return false;
}

pid_t figlio(const char* comando) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", comando, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void raccogli(pid_t pid) { ::waitpid(pid, nullptr, 0); }

TEST(Sistema, LaFineDiUnFiglioSiVede) {
  for (const auto& m : kModi) {
    auto esce = figlio("exit 3");
    EXPECT_TRUE(vistoFinire(m, esce, 10)) << m.nome << ": esce";
    int stato = 0;
    ASSERT_EQ(::waitpid(esce, &stato, 0), esce);
    EXPECT_EQ(WEXITSTATUS(stato), 3) << m.nome;

    auto ucciso = figlio("exec sleep 30");
    EXPECT_FALSE(vistoFinire(m, ucciso, 0.1)) << m.nome << ": ancora vivo";
    ::kill(ucciso, SIGKILL);
    EXPECT_TRUE(vistoFinire(m, ucciso, 10)) << m.nome << ": ucciso";
    raccogli(ucciso);

    // Already a zombie when asked: seen at once.
    auto zombi = figlio("exit 0");
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombi), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(vistoFinire(m, zombi, 1)) << m.nome << ": zombi";
    raccogli(zombi);
  }
}

// A child leading a group of its own, with `comando` run in it.
pid_t capogruppo(const char* comando) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", "-c", comando, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

TEST(Sistema, UnGruppoEVivoFinchéUnMembroNonZombiVive) {
  prova::Cartella c;
  auto pronto = c / "pronto";
  // The leader starts a member that outlives it, then ends without being reaped.
  auto capo = capogruppo(
      ("sleep 30 & echo $! > '" + pronto + ".tmp'; mv '" + pronto + ".tmp' '" + pronto + "'").c_str());
  for (int i = 0; i < 1000 && !prova::esiste(pronto); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto membro = static_cast<pid_t>(std::atoi(prova::leggi(pronto).c_str()));
  ASSERT_GT(membro, 1);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(capo), &info, WEXITED | WNOWAIT), 0);  // a zombie leader now
  for (const auto& m : kModi) EXPECT_TRUE(m.gruppoVivo(capo)) << m.nome << ": capo zombi, membro vivo";

  ::kill(membro, SIGKILL);
  // Reparented to init, which reaps it: then only the zombie leader is left in the group.
  for (int i = 0; i < 1000 && ::kill(membro, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!prova::kPortabile) {
    EXPECT_FALSE(Sistema::gruppoVivo(capo)) << "solo il capo zombi";
  }
  // The fallback cannot tell a group of zombies from a live one: it keeps it alive, never the reverse.
  EXPECT_TRUE(Posix::gruppoVivo(capo));

  raccogli(capo);
  for (const auto& m : kModi) EXPECT_FALSE(m.gruppoVivo(capo)) << m.nome << ": finito e raccolto";
  for (const auto& m : kModi) EXPECT_FALSE(m.gruppoVivo(1)) << m.nome << ": mai il gruppo di init";

  auto vivo = capogruppo("exec sleep 30");
  for (const auto& m : kModi) EXPECT_TRUE(m.gruppoVivo(vivo)) << m.nome << ": vivo";
  ::kill(vivo, SIGKILL);
  raccogli(vivo);
}

std::string reale(const std::string& percorso) {
  char buffer[PATH_MAX];
  return ::realpath(percorso.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

// This test program, reached as another name would reach it: from PATH, from a relative argv[0],
// through a link.
TEST(Sistema, IlProprioPercorsoEAssolutoDaOvunqueSiaPartito) {
  prova::Cartella c;
  auto io = reale("/proc/self/exe");
  if (io.empty()) GTEST_SKIP() << "/proc nascosto: nessun altro modo di sapere chi sono qui";
  std::filesystem::create_directories(c / "bin");
  std::filesystem::create_symlink(io, c / "bin/prova");
  auto primaPath = std::getenv("PATH") != nullptr ? std::string(std::getenv("PATH")) : std::string();
  auto primaCartella = std::filesystem::current_path();
  ::setenv("PATH", ("/nessuna:" + c / "bin").c_str(), 1);
  std::filesystem::current_path(c.percorso());
  struct Caso {
    const char* nome;
    std::string argomento0;
  };
  const Caso kCasi[] = {{"da PATH", "prova"},
                        {"relativo", "bin/prova"},
                        {"relativo con ./", "./bin/prova"},
                        {"assoluto, da un collegamento", c / "bin/prova"}};
  for (const auto& caso : kCasi) {
    for (const auto& m : kModi) EXPECT_EQ(m.eseguibile(caso.argomento0), io) << m.nome << ": " << caso.nome;
  }
  // Nowhere to be found: nothing, never a relative path.
  EXPECT_EQ(Posix::eseguibile("nessuno"), "");
  EXPECT_EQ(Posix::eseguibile("bin/nessuno"), "");
  std::filesystem::current_path(primaCartella);
  ::setenv("PATH", primaPath.c_str(), 1);
}

TEST(Sistema, NumeriComeFromChars) {
  const char* kTesti[] = {"1.5",  "-2e3",  "+1",   "0x10",   " 1",     "inf", "-infinity",
                          "nan",  "1e400", "abc",  "",       "-",      ".5",  "5.",
                          "1.5x", "1e",    "1e-5", "-0x1p3", "1e-400", "007", "9007199254740993"};
  for (const char* t : kTesti) {
    std::string testo = t;
    const char* fine = testo.data() + testo.size();
    for (const auto& leggi : {Sistema::numero, Posix::numero}) {
      double atteso = -7, visto = -7;
      auto a = std::from_chars(testo.data(), fine, atteso);
      auto v = leggi(testo.data(), fine, visto);
      EXPECT_EQ(v.ec, a.ec) << "\"" << t << "\"";
      EXPECT_EQ(v.ptr - testo.data(), a.ptr - testo.data()) << "\"" << t << "\"";
      if (a.ec == std::errc() && !std::isnan(atteso)) {
        EXPECT_EQ(visto, atteso) << "\"" << t << "\"";
        EXPECT_EQ(std::signbit(visto), std::signbit(atteso)) << "\"" << t << "\"";
      }
    }
  }
}

TEST(Sistema, FileTubiEScrittureDurevoli) {
  prova::Cartella c;
  prova::scrivi(c / "f", "x");
  struct stat info {};
  ASSERT_EQ(::stat((c / "f").c_str(), &info), 0);
  EXPECT_EQ(Sistema::modificato(info), Posix::modificato(info));
  EXPECT_EQ(Sistema::cambiato(info), Posix::cambiato(info));
  EXPECT_GT(Posix::modificato(info), std::int64_t{1'600'000'000} * 1'000'000'000);
  int fd = ::open((c / "f").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Sistema::durevole(fd), 0);
  EXPECT_EQ(Posix::durevole(fd), 0);
  ::close(fd);
  for (auto tubo : {Sistema::tubo, Posix::tubo}) {
    int estremi[2];
    ASSERT_EQ(tubo(estremi), 0);
    for (int e : estremi) {
      EXPECT_NE(::fcntl(e, F_GETFD) & FD_CLOEXEC, 0);
      ::close(e);
    }
  }
}

TEST(Sistema, UnCambioInUnaCartellaSiVede) {
  for (bool sondando : {false, true}) {
    prova::Cartella c;
    Sveglia s(sondando);
    s.sorveglia(c.percorso());
    EXPECT_FALSE(s.aspetta(0.1)) << sondando << ": niente è cambiato";
    std::thread scrittore([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      prova::scrivi(c / "nuovo", "x");
    });
    EXPECT_TRUE(s.aspetta(20)) << sondando << ": un file nuovo";
    scrittore.join();
    std::filesystem::remove(c / "nuovo");
    EXPECT_TRUE(s.aspetta(20)) << sondando << ": un file tolto";
  }
}

}  // namespace
}  // namespace tesmo
