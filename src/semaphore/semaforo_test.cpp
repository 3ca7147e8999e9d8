#include "semaphore/semaforo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/git.hpp"
#include "base/json.hpp"
#include "dati.hpp"

namespace tesmo {
namespace {

class Semaforo_ : public prova::ConDati {
 protected:
  // A pid that surely names no process: a child that has already been reaped.
  static std::int32_t pidMorto() {
    pid_t figlio = ::fork();
    if (figlio == 0) ::_exit(0);
    ::waitpid(figlio, nullptr, 0);
    return figlio;
  }
  const std::int32_t io = static_cast<std::int32_t>(::getpid());
};

TEST_F(Semaforo_, NomeDelFile) {
  EXPECT_EQ(Semaforo::file(""), Dove::base() + "/semaforo/14650fb0739d0383.json");
  EXPECT_EQ(Semaforo::file("abc"), Dove::base() + "/semaforo/e16801510db89efd.json");
  // A path read decomposed is the same project as its composed spelling; an ASCII one keeps its name.
  EXPECT_EQ(Semaforo::file("/Users/a/Caf\u00e9"), Semaforo::file("/Users/a/Cafe\u0301"));
  EXPECT_NE(Semaforo::file("/Users/a/Caf\u00e9"), Semaforo::file("/Users/a/Cafe"));
  EXPECT_NE(Semaforo::file("/p"), Semaforo::file("/p/"));
}

TEST_F(Semaforo_, PrendiOccupatoLascia) {
  EXPECT_EQ(Semaforo::chi("/p"), std::nullopt);
  EXPECT_EQ(Semaforo::prendi("/p", "b", "make", io, 5.5), Presa(presa::Presa{}));
  auto percorso = Semaforo::file("/p");
  EXPECT_EQ(Json::parse(prova::leggi(percorso)),
            (Json{{"ramo", "b"}, {"cosa", "make"}, {"quando", 5.5}, {"pid", io}}));
  EXPECT_EQ(prova::leggi(percorso).find('\n'), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(percorso.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // its user's alone: others may not plant or read holders
  EXPECT_EQ(Semaforo::prendi("/p", "c", "altro", io + 1, 6),
            Presa(presa::Occupato{Lanterna{"b", "make", 5.5, io}}));
  Semaforo::lascia("/p", io + 1);
  EXPECT_TRUE(prova::esiste(percorso));
  Semaforo::lascia("/p", io);
  EXPECT_FALSE(prova::esiste(percorso));
}

TEST_F(Semaforo_, FileVecchiORottiVengonoTolti) {
  auto percorso = Semaforo::file("/p");
  const std::string casi[] = {"{}", "non json", R"({"ramo":"b","cosa":"c","quando":1,"pid":0})",
                              R"({"ramo":"b","cosa":"c","quando":1,"pid":-1})",
                              Json{{"ramo", "b"}, {"cosa", "c"}, {"quando", 1}, {"pid", pidMorto()}}.dump()};
  for (const auto& contenuto : casi) {
    prova::scrivi(percorso, contenuto);
    EXPECT_EQ(Semaforo::chi("/p"), std::nullopt) << contenuto;
    EXPECT_TRUE(prova::esiste(percorso)) << contenuto;  // looking removes nothing
    Semaforo::sgombra("/p");
    EXPECT_FALSE(prova::esiste(percorso)) << contenuto;
  }
  prova::scrivi(percorso, "{}");
  Semaforo::lascia("/p", io);
  EXPECT_TRUE(prova::esiste(percorso));  // release leaves a broken file to the next look
  prova::scrivi(percorso, Json{{"ramo", "b"}, {"cosa", "c"}, {"quando", 1}, {"pid", pidMorto()}}.dump());
  EXPECT_EQ(Semaforo::prendi("/p", "n", "x", io, 2), Presa(presa::Presa{}));
}

TEST_F(Semaforo_, IBigliettiDeiMortiLiTogliSoloSgombra) {
  auto cartella = Semaforo::file("/p");
  cartella = cartella.substr(0, cartella.size() - 5) + ".attesa";
  char nome[48];
  std::snprintf(nome, sizeof nome, "%020d-%d", 1, pidMorto());
  auto biglietto = cartella + "/" + nome;
  prova::scrivi(biglietto, compatto(inJson(Lanterna{"b", "make", 1, 1})));
  EXPECT_TRUE(Semaforo::inAttesa("/p").empty());  // nobody holds its lock: not a waiter
  EXPECT_TRUE(prova::esiste(biglietto));
  Semaforo::sgombra("/p");
  EXPECT_FALSE(prova::esiste(biglietto));
}

TEST_F(Semaforo_, ProcessoDiAltroUtenteEVivo) {
  // pid 1 exists; as root the probe succeeds, as a user it is refused with EPERM: alive either way.
  auto percorso = Semaforo::file("/p");
  prova::scrivi(percorso, R"({"ramo":"b","cosa":"c","quando":1,"pid":1})");
  EXPECT_EQ(Semaforo::chi("/p"), (Lanterna{"b", "c", 1, 1}));
}

TEST_F(Semaforo_, CartellaCheNonSiPuoCreareDaOccupatoVuoto) {
  prova::scrivi(Dove::base(), "un file al posto della cartella");
  EXPECT_EQ(Semaforo::prendi("/p", "b", "c", io, 7), Presa(presa::Occupato{Lanterna{"", "", 7, 0}}));
}

}  // namespace
}  // namespace tesmo

#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

namespace tesmo {
namespace {

// Takes and releases the semaphore forever; a marker created with O_EXCL inside the critical
// section catches any overlap. A marker left by a killed holder is not an overlap.
[[noreturn]] void lavoratore(const std::string& cartella) {
  auto marcatore = cartella + "/marcatore";
  auto io = static_cast<std::int32_t>(::getpid());
  for (;;) {
    while (!std::holds_alternative<presa::Presa>(Semaforo::prendi("/progetto", "b", "c", io, 0)))
      ::usleep(200);
    for (;;) {
      int fd = ::open(marcatore.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
      if (fd >= 0) {
        auto testo = std::to_string(io);
        if (::write(fd, testo.data(), testo.size()) < 0) ::_exit(3);
        ::close(fd);
        break;
      }
      auto altro = std::atoi(prova::leggi(marcatore).c_str());
      if (altro > 0 && ::kill(altro, 0) == 0) {
        int f = ::open((cartella + "/sovrapposti").c_str(), O_CREAT | O_APPEND | O_WRONLY, 0644);
        if (::write(f, "x", 1) < 0) ::_exit(3);
        ::close(f);
        break;
      }
      ::unlink(marcatore.c_str());
    }
    int giri = ::open((cartella + "/giri").c_str(), O_CREAT | O_APPEND | O_WRONLY, 0644);
    if (::write(giri, "g", 1) < 0) ::_exit(3);
    ::close(giri);
    ::usleep(300);
    ::unlink(marcatore.c_str());
    Semaforo::lascia("/progetto", io);
  }
}

TEST_F(Semaforo_, MaiDueTitolariAncheUccidendoAlCaso) {
  std::vector<pid_t> figli;
  auto nuovo = [&] {
    pid_t pid = ::fork();
    if (pid == 0) lavoratore(dati.percorso());
    figli.push_back(pid);
  };
  for (int i = 0; i < 6; ++i) nuovo();
  std::mt19937 caso(42);
  auto fine = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (std::chrono::steady_clock::now() < fine) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + caso() % 60));
    auto i = caso() % figli.size();
    ::kill(figli[i], SIGKILL);
    ::waitpid(figli[i], nullptr, 0);
    figli.erase(figli.begin() + static_cast<std::ptrdiff_t>(i));
    nuovo();
  }
  for (auto pid : figli) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_FALSE(prova::esiste(dati / "sovrapposti"));
  EXPECT_GT(prova::leggi(dati / "giri").size(), 200u);  // the semaphore really changed hands
  EXPECT_EQ(Semaforo::chi("/progetto"), std::nullopt);
  EXPECT_EQ(Semaforo::prendi("/progetto", "x", "y", io, 1), Presa(presa::Presa{}));
}

}  // namespace
}  // namespace tesmo

namespace tesmo {
namespace {

TEST_F(Semaforo_, FaiSiArrendeDopoIlLimite) {
  auto r = dati / "progetto";
  prova::nuovoRepo(r, dati.percorso());
  prova::scrivi(Semaforo::file(r),
                R"({"ramo":"altro","cosa":"make","quando":1,"pid":1})");  // pid 1 never ends
  auto vecchia = cartellaCorrente();
  ASSERT_EQ(::chdir(r.c_str()), 0);
  ::testing::internal::CaptureStdout();
  auto stato = fai("echo non deve partire", AttesaFai{0.05, 0.2});
  auto uscita = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(::chdir(vecchia.c_str()), 0);
  EXPECT_EQ(stato, 1);
  EXPECT_EQ(uscita,
            "Tesmo: altro sta già eseguendo make. Aspetto il mio turno.\n"
            "Tesmo: dopo 15 minuti è ancora occupato. Riprova più tardi.\n");
  EXPECT_TRUE(prova::esiste(Semaforo::file(r)));
}

}  // namespace
}  // namespace tesmo
