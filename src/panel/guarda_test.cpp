#include "panel/guarda.hpp"

#include <gtest/gtest.h>

#include "base/texto.hpp"

namespace tesmo::Guarda {
namespace {

constexpr double kOra = 1.8e9;

Istantanea dieciAgenti() {
  ProgettoRegistro p{.nome = "app", .tronco = "main", .guardia = true};
  for (int i = 0; i < 10; ++i) {
    Sessione s{.id = "s" + std::to_string(i), .ramo = "ramo-" + std::to_string(i), .cartella = "/w/r"};
    s.radice = s.cartella;
    s.file = {"a.txt"};
    s.spesa = 0.25;
    p.sessioni.push_back(s);
  }
  p.sessioni[3].stato = StatoSessione::inCoda;
  p.coda = {"ramo-3"};
  p.inVerifica = {"ramo-3"};
  // The queue's run holds the semaphore as the collection while it verifies.
  p.semaforo = Lanterna{"tesmo/raccolta", "make test", kOra - 40, 7};
  p.budget = 2, p.spesaOggi = 2.5;
  p.sessioni[1].remoto = "portatile";
  Istantanea i;
  i.registro = Registro{.aggiornato = kOra - 1, .progetti = {{"/w/app", p}}};
  i.attese["/w/app"] = {Lanterna{"ramo-2", "make", kOra - 1, 8}};
  i.ora = kOra;
  for (int n = 0; n < 5; ++n)
    i.notizie.push_back({kOra - 10 + n, "/w/app", "Budget superato", "app: testo " + std::to_string(n)});
  return i;
}

TEST(Guarda, DieciAgentiIn40Righe) {
  auto i = dieciAgenti();
  auto righe = schermo(i, {.righe = 40, .colonne = 100});
  ASSERT_EQ(righe.size(), 40u);
  std::string tutto;
  for (const auto& r : righe) {
    EXPECT_LE(caratteri(r), 100u) << r;
    tutto += r + "\n";
  }
  for (int n = 0; n < 10; ++n)
    EXPECT_NE(tutto.find("ramo-" + std::to_string(n) + " "), std::string::npos) << n;
  EXPECT_NE(tutto.find("BUDGET SUPERATO"), std::string::npos) << tutto;
  EXPECT_NE(tutto.find("portatile"), std::string::npos);
  EXPECT_NE(tutto.find("In verifica: ramo-3 da 40 s"), std::string::npos) << tutto;
  EXPECT_NE(tutto.find("Semaforo: tenuto da tesmo/raccolta per \"make test\" da 40 s · aspettano: ramo-2"),
            std::string::npos);
  EXPECT_NE(tutto.find("Budget superato: app: testo 4"), std::string::npos);
  EXPECT_EQ(tutto.find("…\n"), std::string::npos) << tutto;  // nothing cut
  EXPECT_EQ(righe.back().rfind("q esci", 0), 0u);
}

TEST(Guarda, SchermoPiccoloEDomanda) {
  auto i = dieciAgenti();
  auto righe = schermo(i, {.righe = 8, .colonne = 40, .domanda = "Porto? (s/n)"});
  ASSERT_EQ(righe.size(), 8u);
  for (const auto& r : righe) EXPECT_LE(caratteri(r), 40u) << r;
  EXPECT_EQ(righe.back(), "Porto? (s/n)");
  EXPECT_EQ(righe[righe.size() - 2], "…");  // the listing goes on beyond the screen
  EXPECT_EQ(righe[1], tronca(elenco(i)[1], 40));
}

TEST(Guarda, Dettagli) {
  auto i = dieciAgenti();
  auto righe = schermo(i, {.righe = 40, .colonne = 100, .scelto = 1, .dettaglio = true});
  EXPECT_EQ(righe[1], "── ramo-1 in app");
  EXPECT_EQ(righe[3], "  Cartella: /w/r (sul Mac portatile)");
}

TEST(Guarda, UltimeNotizieDeiProgettiMostrati) {
  std::vector<AvvisoDetto> detti;
  for (int n = 0; n < 8; ++n) detti.push_back({1.0 * n, n % 2 ? "/b" : "/a", "t", std::to_string(n)});
  auto di = [](const std::vector<AvvisoDetto>& v) {
    std::string t;
    for (const auto& a : v) t += a.testo;
    return t;
  };
  EXPECT_EQ(di(ultimeNotizie(detti, {})), "34567");
  EXPECT_EQ(di(ultimeNotizie(detti, {"/a"}, 3)), "246");
  EXPECT_EQ(tronca("àèìòù", 3), "àè…");
  EXPECT_EQ(tronca("abc", 3), "abc");
}

}  // namespace
}  // namespace tesmo::Guarda
