#include "observer/trascrizioni.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "aiuto.hpp"
#include "base/json.hpp"

namespace tesmo {
namespace {

constexpr std::int64_t kGiorno = 20455;  // 2026-01-02

std::string riga(const std::string& id, std::uint64_t uscita, const std::string& cwd,
                 const std::string& quando = "2026-01-02T10:00:00Z") {
  return Json{{"type", "assistant"},
              {"timestamp", quando},
              {"requestId", "r" + id},
              {"cwd", cwd},
              {"message",
               {{"id", "m" + id},
                {"model", "m"},
                {"usage", {{"input_tokens", 1}, {"output_tokens", uscita}}}}}}
             .dump() +
         "\n";
}

void aggiungi(const std::string& percorso, const std::string& testo) {
  std::ofstream(percorso, std::ios::app) << testo;
}

std::uint64_t uscite(const Spesa::Conto& conto, const std::string& cwd) {
  std::uint64_t n = 0;
  for (const auto& [g, s] : conto.gruppi()) n += g.cwd == cwd ? s.token.uscita : 0;
  return n;
}

class TrascrizioniProva : public ::testing::Test {
 protected:
  void SetUp() override {
    cartella = "/lavoro/app-uno";
    dove = radice / "projects/-lavoro-app-uno";
    std::filesystem::create_directories(dove);
    file = dove + "/s1.jsonl";
  }
  void giro() { t.leggi({cartella, "/lavoro/non-c-e"}, {radice.percorso()}, kGiorno); }

  prova::Cartella radice;
  std::string cartella, dove, file;
  Trascrizioni t;
};

TEST_F(TrascrizioniProva, LeggeSoloCioCheSiAggiunge) {
  std::string utente = R"({"type":"user","message":{"content":"una riga senza uso"}})"
                       "\n";
  std::string prima = utente + riga("a", 5, cartella) + riga("b", 7, cartella);
  aggiungi(file, prima);
  giro();
  EXPECT_EQ(t.byteLetti(), prima.size());
  EXPECT_EQ(uscite(t.conto(), cartella), 12u);

  giro();  // nothing changed: nothing read
  EXPECT_EQ(t.byteLetti(), prima.size());

  auto nuova = riga("c", 11, cartella);
  aggiungi(file, nuova);
  giro();
  EXPECT_EQ(t.byteLetti(), prima.size() + nuova.size());
  EXPECT_EQ(uscite(t.conto(), cartella), 23u);
}

TEST_F(TrascrizioniProva, UnaRigaTroncaContaQuandoFinisce) {
  auto intera = riga("a", 5, cartella);
  aggiungi(file, intera.substr(0, 40));
  giro();
  EXPECT_EQ(uscite(t.conto(), cartella), 0u);
  aggiungi(file, intera.substr(40));
  giro();
  EXPECT_EQ(uscite(t.conto(), cartella), 5u);
  EXPECT_EQ(t.byteLetti(), intera.size());  // each byte read once
  auto dopo = riga("b", 2, cartella);
  aggiungi(file, dopo);
  giro();
  EXPECT_EQ(t.byteLetti(), intera.size() + dopo.size());
  EXPECT_EQ(uscite(t.conto(), cartella), 7u);
}

TEST_F(TrascrizioniProva, UnFileRuotatoSiRilegge) {
  aggiungi(file, riga("a", 5, cartella) + riga("b", 7, cartella));
  giro();
  // Another file in its place: the copies of what was counted are recognised, the new response counts.
  auto nuovo = dove + "/nuovo.tmp";
  aggiungi(nuovo, riga("b", 7, cartella) + riga("c", 3, cartella));
  std::filesystem::rename(nuovo, file);
  giro();
  EXPECT_EQ(uscite(t.conto(), cartella), 15u);
  // Cut short and written again from the start.
  std::filesystem::resize_file(file, 0);
  aggiungi(file, riga("d", 1, cartella));
  giro();
  EXPECT_EQ(uscite(t.conto(), cartella), 16u);
}

TEST_F(TrascrizioniProva, ISubagentiContanoPerLaSessione) {
  aggiungi(file, riga("a", 5, cartella));
  std::filesystem::create_directories(dove + "/s1/subagents");
  // A subagent that moved to another folder still counts where its session works.
  aggiungi(dove + "/s1/subagents/agent-x.jsonl", riga("x", 4, "/altrove"));
  giro();
  EXPECT_EQ(uscite(t.conto(), cartella), 9u);
  EXPECT_EQ(uscite(t.conto(), "/altrove"), 0u);
}

TEST_F(TrascrizioniProva, UnaCartellaCheCompareDopo) {
  giro();
  std::filesystem::create_directories(radice / "projects/-lavoro-non-c-e");
  aggiungi(radice / "projects/-lavoro-non-c-e/s.jsonl", riga("a", 2, "/lavoro/non-c-e"));
  giro();
  EXPECT_EQ(uscite(t.conto(), "/lavoro/non-c-e"), 2u);
}

}  // namespace
}  // namespace tesmo
