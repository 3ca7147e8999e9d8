#include "observer/spesa.hpp"

#include <gtest/gtest.h>

namespace tesmo {
namespace {

TEST(Attribuisci, OgniCartellaDoveLaTrovaOgniLettore) {
  ProgettoRegistro p{.nome = "app"};
  p.sessioni = {Sessione{.id = "a", .ramo = "a", .cartella = "/w/app-a", .radice = "/w/app-a"},
                Sessione{.id = "b", .ramo = "b", .cartella = "/w/app/dentro", .radice = "/w/app/dentro"}};
  p.cartelle = {"/fuori/extra"};
  p.spesaOggi = 99;  // last pass's: replaced, not added to
  Registro r{.aggiornato = 0, .progetti = {{"/w/app", p}, {"/w/altro", ProgettoRegistro{.nome = "altro"}}}};
  auto voce = [](double costo, const char* modello) {
    return Spesa::Voce{costo, {{modello, costo}}, {{modello, 10}}, {}};
  };
  std::map<std::string, Spesa::Voce> perCartella = {
      {"/w/app-a/src", voce(1, "m")},    // a's worktree, below its root
      {"/w/app/dentro", voce(2, "m")},   // b's, inside the main checkout
      {"/w/app/docs", voce(4, "n")},     // the main checkout, no agent's
      {"/fuori/extra/x", voce(8, "m")},  // an extra folder of the project
      {"/w/app-ab", voce(16, "m")},      // only a name that begins like a's
      {"/w/altro", voce(32, "m")},       // another project
      {"", voce(64, "m")},               // a line without its folder
  };
  auto riepilogo = attribuisci(r, perCartella, 7);
  const auto& app = r.progetti.at("/w/app");
  EXPECT_DOUBLE_EQ(app.spesaOggi, 1 + 2 + 4 + 8);
  EXPECT_DOUBLE_EQ(app.sessioni[0].spesa, 1);
  EXPECT_DOUBLE_EQ(app.sessioni[1].spesa, 2);
  EXPECT_DOUBLE_EQ(r.progetti.at("/w/altro").spesaOggi, 32);
  EXPECT_EQ(riepilogo.giorno, 7);
  EXPECT_DOUBLE_EQ(riepilogo.progetti.at("/w/app").perModello.at("m"), 11);
  EXPECT_DOUBLE_EQ(riepilogo.progetti.at("/w/app").perModello.at("n"), 4);
  EXPECT_EQ(riepilogo.progetti.at("/w/app").tokenPerModello.at("m"), 30u);
}

TEST(Attribuisci, LeCartelleDelleTrascrizioni) {
  ProgettoRegistro p;
  p.sessioni = {Sessione{.cartella = "/w/a/sub", .radice = "/w/a"},
                Sessione{.cartella = "/x", .radice = "/x"}};
  p.sessioni[1].remoto = "altro-mac";  // its transcripts are on its own machine
  p.cartelle = {"/c"};
  Registro r{.aggiornato = 0, .progetti = {{"/w/p", p}}};
  EXPECT_EQ(cartelleDi(r), (std::vector<std::string>{"/w/p", "/w/a", "/w/a/sub", "/c"}));
}

}  // namespace
}  // namespace tesmo
