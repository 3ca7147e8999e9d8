/*
 * Lays out small folder trees on disk and checks which quoted path eseguibileDa answers for an
 * invoked path and the tool's own image. Each table row is one layout, compared with a path whose
 * links are already resolved.
 */
#include "app/entrata.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "aiuto.hpp"
#include "base/file.hpp"

namespace tesmo {
namespace {

std::string reale(const std::string& percorso) {
  char buffer[PATH_MAX];
  return ::realpath(percorso.c_str(), buffer) != nullptr ? buffer : percorso;
}

// The bundle path is kept only when it is this very tool; elsewhere messages name the tool's own file.
TEST(Entrata, EseguibileNelPacchettoSoloSeEQuestoStrumento) {
  prova::Cartella c;
  // eseguibileDa resolves the invoked path, so the expected paths start from a resolved base too;
  // a scratch folder reached through a link would otherwise make the bundle rows differ.
  auto base = reale(c.percorso());
  auto aiutante = base + "/App/Contents/Helpers/tesmo";
  creaCartelle(base + "/App/Contents/Helpers");
  prova::scrivi(aiutante, "strumento");
  creaCartelle(base + "/bin");
  // Invoked through this link, the path resolves to App/Contents/Helpers/tesmo; two components off
  // leave App/Contents, and Helpers/tesmo under it is the image itself.
  ASSERT_EQ(::symlink(aiutante.c_str(), (base + "/bin/tesmo").c_str()), 0);
  creaCartelle(base + "/altro/Helpers");
  creaCartelle(base + "/altro/x/y");
  prova::scrivi(base + "/altro/Helpers/tesmo", "un altro strumento");
  prova::scrivi(base + "/altro/x/y/tesmo", "strumento copiato");
  creaCartelle(base + "/solo/a");
  prova::scrivi(base + "/solo/a/tesmo", "strumento");

  struct Caso {
    const char* nome;
    std::string argomento0, immagine, atteso;
  };
  const Caso casi[] = {
      {"dal pacchetto", aiutante, aiutante, aiutante},
      {"da un collegamento al pacchetto", base + "/bin/tesmo", aiutante, aiutante},
      {"Helpers/tesmo è un altro file", base + "/altro/x/y/tesmo", base + "/altro/x/y/tesmo",
       base + "/altro/x/y/tesmo"},
      {"niente pacchetto", base + "/solo/a/tesmo", base + "/solo/a/tesmo", base + "/solo/a/tesmo"},
  };
  for (const auto& caso : casi) {
    EXPECT_EQ(eseguibileDa(caso.argomento0, caso.immagine), "\"" + caso.atteso + "\"") << caso.nome;
  }
}

}  // namespace
}  // namespace tesmo
