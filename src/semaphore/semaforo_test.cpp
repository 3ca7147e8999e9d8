#include "semaphore/semaforo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
  EXPECT_NE(Semaforo::file("/p"), Semaforo::file("/p/"));
}

TEST_F(Semaforo_, PrendiOccupatoLascia) {
  EXPECT_EQ(Semaforo::chi("/p"), std::nullopt);
  EXPECT_EQ(Semaforo::prendi("/p", "b", "make", io, 5.5), Presa(presa::Presa{}));
  auto percorso = Semaforo::file("/p");
  EXPECT_EQ(Json::parse(prova::leggi(percorso)), (Json{{"ramo", "b"}, {"cosa", "make"}, {"quando", 5.5}, {"pid", io}}));
  EXPECT_EQ(prova::leggi(percorso).find('\n'), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(percorso.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(Semaforo::prendi("/p", "c", "altro", io + 1, 6), Presa(presa::Occupato{Lanterna{"b", "make", 5.5, io}}));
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
    EXPECT_FALSE(prova::esiste(percorso)) << contenuto;
  }
  prova::scrivi(percorso, "{}");
  Semaforo::lascia("/p", io);
  EXPECT_TRUE(prova::esiste(percorso));  // release leaves a broken file to the next look
  prova::scrivi(percorso, Json{{"ramo", "b"}, {"cosa", "c"}, {"quando", 1}, {"pid", pidMorto()}}.dump());
  EXPECT_EQ(Semaforo::prendi("/p", "n", "x", io, 2), Presa(presa::Presa{}));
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
