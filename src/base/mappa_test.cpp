#include "base/mappa.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "aiuto.hpp"
#include "base/dove.hpp"
#include "registry/raccoglitore.hpp"
#include "registry/registro.hpp"

namespace tesmo {
namespace {

TEST(FileMappato, DaGliStessiByteDellaLettura) {
  prova::Cartella c;
  std::string grande(3 * 4096 + 17, 'x');
  grande[5000] = '\0';
  const std::pair<const char*, std::string> casi[] = {{"grande", grande}, {"vuoto", ""}, {"corto", "{}"}};
  for (const auto& [nome, testo] : casi) {
    prova::scrivi(c / nome, testo);
    auto file = FileMappato::apri(c / nome);
    ASSERT_TRUE(file) << nome;
    EXPECT_EQ(file->testo(), testo) << nome;
    EXPECT_FALSE(file->troncato()) << nome;
  }
  EXPECT_FALSE(FileMappato::apri(c / "manca"));
  EXPECT_FALSE(FileMappato::apri(c.percorso()));  // a folder cannot be read
}

// A writer that truncates the file in place instead of replacing it must not crash a reader.
TEST(FileMappato, FileAccorciatoSottoLaMappaNonFermaIlProcesso) {
  prova::Cartella c;
  prova::scrivi(c / "f", std::string(4 * 4096, 'a'));
  auto file = FileMappato::apri(c / "f");
  ASSERT_TRUE(file);
  ASSERT_EQ(::truncate((c / "f").c_str(), 10), 0);
  auto testo = file->testo();
  std::size_t zeri = 0;
  for (char b : testo.substr(4096)) zeri += b == '\0' ? 1 : 0;
  EXPECT_EQ(zeri, 3u * 4096);
  EXPECT_TRUE(file->troncato());
}

TEST(FileMappato, UnaSecondaLetturaInsiemeCopiaIlFile) {
  prova::Cartella c;
  auto vecchia = Dove::base();
  Dove::base() = c.percorso();
  Registro r;
  r.aggiornato = 1;
  r.progetti["/p"].nome = std::string(3 * 4096, 'n');
  ASSERT_TRUE(Raccoglitore::scrivi(r, Dove::registro()).ok());
  EXPECT_EQ(LetturaRegistro::leggi(), r);
  {
    auto aperto = FileMappato::apri(Dove::registro());
    ASSERT_TRUE(aperto);
    EXPECT_EQ(LetturaRegistro::leggi(), r);
  }
  EXPECT_EQ(LetturaRegistro::leggi(), r);
  Dove::base() = vecchia;
}

}  // namespace
}  // namespace tesmo
