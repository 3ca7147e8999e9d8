/*
 * Checks how tesmo answers unknown or incomplete command lines, run from casa(), which is outside
 * any Git project.
 */
#include "scena.hpp"

namespace tesmo::prova {
namespace {

const std::string kUso =
    "Uso: tesmo pronto \"cosa hai fatto\"  |  tesmo annulla  |  tesmo fai \"comando uno alla volta\"  |  "
    "tesmo "
    "prenota <file...>  |  tesmo libera\n";

class Entrata : public Scena {};

TEST_F(Entrata, RigaDUsoPerComandiIgnoti) {
  // Command names are case-sensitive: "Hook" and "HOOK" get the usage line, with status 0.
  for (const auto& argomenti :
       std::vector<std::vector<std::string>>{{}, {"Hook"}, {"aiuto"}, {""}, {"HOOK", "x"}}) {
    auto u = tesmo(argomenti, casa());
    EXPECT_EQ(u.stato, 0);
    EXPECT_EQ(u.out, kUso);
    EXPECT_EQ(u.err, "");
  }
}

TEST_F(Entrata, FaiSenzaComandoEPrenotaSenzaFile) {
  auto fai = tesmo({"fai"}, casa());
  EXPECT_EQ(fai.stato, 1);
  EXPECT_EQ(fai.out, "Uso: tesmo fai \"comando da lanciare uno alla volta\"\n");
  // The project check comes before the argument check, so the missing file list is not mentioned
  // here.
  auto prenota = tesmo({"prenota"}, casa());
  EXPECT_EQ(prenota.stato, 1);
  EXPECT_EQ(prenota.out, "Tesmo: questa cartella non è un progetto Git.\n");
  auto libera = tesmo({"libera"}, casa());
  EXPECT_EQ(libera.stato, 1);
  EXPECT_EQ(libera.out, "Tesmo: questa cartella non è un progetto Git.\n");
}

}  // namespace
}  // namespace tesmo::prova
