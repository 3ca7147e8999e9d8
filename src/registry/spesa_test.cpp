#include "registry/spesa.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "registry/parole.hpp"

namespace tesmo::Spesa {
namespace {

// 2026-01-02 is day 20455 since 1970.
constexpr std::int64_t kGiorno = 20455;

std::string riga(const std::string& id, const std::string& modello, std::uint64_t uscita,
                 const std::string& quando = "2026-01-02T10:00:00.000Z", const std::string& cwd = "/p") {
  return Json{
      {"type", "assistant"},
      {"timestamp", quando},
      {"requestId", "req_" + id},
      {"cwd", cwd},
      {"message",
       {{"id", "msg_" + id},
        {"model", modello},
        {"content", {{{"type", "text"}, {"text", "usage \"x\" ok"}}}},
        {"usage",
         {{"input_tokens", 10},
          {"output_tokens", uscita},
          {"cache_creation_input_tokens", 300},
          {"cache_read_input_tokens", 1000},
          {"cache_creation", {{"ephemeral_5m_input_tokens", 100}, {"ephemeral_1h_input_tokens", 200}}}}}}}}
      .dump();
}

TEST(Spesa, RigaLetta) {
  auto r = leggiRiga(riga("a", "claude-sonnet-4-5-20250929", 42));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modello, "claude-sonnet-4-5-20250929");
  EXPECT_EQ(r->cwd, "/p");
  EXPECT_EQ(r->giorno, kGiorno);
  EXPECT_EQ(r->token, (Token{10, 42, 100, 200, 1000}));
  EXPECT_FALSE(r->costoScritto);
  EXPECT_EQ(r->chiave, std::string("msg_a\x1freq_a"));
}

TEST(Spesa, RigheCheNonContano) {
  const std::string kCasi[] = {
      "",
      "{",
      "[1]",
      R"({"type":"user","timestamp":"2026-01-02T10:00:00Z","message":{"usage":{"output_tokens":3}}})",
      R"({"type":"assistant","message":{"usage":{"output_tokens":3}}})",                      // no time
      R"({"type":"assistant","timestamp":"ieri","message":{"usage":{"output_tokens":3}}})",   // no time
      R"({"type":"assistant","timestamp":"2026-01-02T10:00:00","message":{"usage":{}}})",     // no zone
      R"({"type":"assistant","timestamp":"2026-01-02T10:00:00Z","message":{"id":"m"}})",      // no usage
      R"({"type":"assistant","timestamp":"2026-01-02T10:00:00Z","message":{"usage":{}}} x)",  // trailing text
  };
  for (const auto& c : kCasi) EXPECT_FALSE(leggiRiga(c)) << c;
  // Odd types inside a usage count as nothing rather than losing the line.
  auto strana = leggiRiga(
      R"({"type":"assistant","timestamp":"2026-01-02T10:00:00Z","costUSD":"x","message":{"usage":{"output_tokens":"tre","input_tokens":-4,"cache_creation_input_tokens":7}}})");
  ASSERT_TRUE(strana);
  EXPECT_EQ(strana->token, (Token{0, 0, 7, 0, 0}));
  EXPECT_FALSE(strana->costoScritto);
}

TEST(Spesa, GiornoUtc) {
  const std::pair<const char*, std::optional<std::int64_t>> kCasi[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-01-02T00:00:00.000Z", kGiorno},
      {"2026-01-01T23:59:59.999Z", kGiorno - 1},
      {"2026-01-02T01:30:00+02:00", kGiorno - 1},  // 23:30 of the day before, in UTC
      {"2026-01-01T22:30:00-02:00", kGiorno},
      {"2024-02-29T12:00:00Z", 19782},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-02 10:00:00Z", kGiorno},
      {"2026-01-02T10:00Z", std::nullopt},
  };
  for (const auto& [testo, giorno] : kCasi) EXPECT_EQ(giornoDi(testo), giorno) << testo;
}

TEST(Spesa, UnaRispostaContataUnaVoltaConLaCopiaPiuPiena) {
  Conto conto;
  // The host writes early copies with a placeholder output count; the fullest one counts, once.
  for (auto uscita : {1, 1, 250, 3}) conto.aggiungi(*leggiRiga(riga("a", "m", uscita)), kGiorno);
  conto.aggiungi(*leggiRiga(riga("b", "m", 5)), kGiorno);
  ASSERT_EQ(conto.gruppi().size(), 1u);
  const auto& somma = conto.gruppi().begin()->second;
  EXPECT_EQ(somma.token.uscita, 255u);
  EXPECT_EQ(somma.token.ingresso, 20u);
  // Another day's lines stay out; a new day starts from nothing.
  conto.aggiungi(*leggiRiga(riga("c", "m", 9, "2026-01-01T23:59:59Z")), kGiorno);
  EXPECT_EQ(conto.gruppi().begin()->second.token.uscita, 255u);
  conto.aggiungi(*leggiRiga(riga("d", "m", 9, "2026-01-03T00:00:01Z")), kGiorno + 1);
  EXPECT_EQ(conto.gruppi().begin()->second.token.uscita, 9u);
}

TEST(Spesa, Prezzi) {
  auto l = listino(Json::parse(R"({"data":"2026-01-02","fonte":"x","modelli":{
      "m":{"ingresso":3,"uscita":15},
      "lungo":{"ingresso":3,"uscita":15,"oltre":{"ingresso":6,"uscita":22.5}},
      "rotto":{"ingresso":"tre","uscita":15},
      "negativo":{"ingresso":-1,"uscita":15}}})"));
  EXPECT_EQ(l.data, "2026-01-02");
  EXPECT_EQ(l.modelli.size(), 2u);
  ASSERT_TRUE(prezzoDi(l, "m"));
  EXPECT_EQ(prezzoDi(l, "m")->base, (Tariffe{3, 15, 3.75, 6, 0.3}));  // the host's cache multiples
  EXPECT_EQ(prezzoDi(l, "m-20250929"), prezzoDi(l, "m"));
  EXPECT_EQ(prezzoDi(l, "m-2025092"), nullptr);
  EXPECT_EQ(prezzoDi(l, "mm"), nullptr);
  Token t{1000000, 1000000, 0, 0, 0};
  EXPECT_DOUBLE_EQ(costo(*prezzoDi(l, "m"), t, true), 18);  // no long rates: the base ones
  EXPECT_DOUBLE_EQ(costo(*prezzoDi(l, "lungo"), t, true), 28.5);
  // config.json's prices replace the shipped ones, model by model, and add new ones.
  auto u =
      unisci(l, listino(Json::parse(R"({"m":{"ingresso":1,"uscita":2},"n":{"ingresso":1,"uscita":1}})")));
  EXPECT_EQ(prezzoDi(u, "m")->base.uscita, 2);
  EXPECT_TRUE(prezzoDi(u, "n"));
  EXPECT_TRUE(prezzoDi(u, "lungo"));
}

TEST(Spesa, SenzaPrezzoECostoScritto) {
  auto l = listino(Json::parse(R"({"noto":{"ingresso":1,"uscita":10}})"));
  Conto conto;
  conto.aggiungi(*leggiRiga(riga("a", "noto", 100)), kGiorno);
  conto.aggiungi(*leggiRiga(riga("b", "ignoto", 100)), kGiorno);
  auto conCosto = Json::parse(riga("c", "vecchio", 100));
  conCosto["costUSD"] = 0.25;
  conto.aggiungi(*leggiRiga(conCosto.dump()), kGiorno);
  auto voci = perCartella(conto, l);
  ASSERT_EQ(voci.count("/p"), 1u);
  const auto& v = voci["/p"];
  // noto: 10 in + 100 out + 300 written at 1.25 and 1000 read at 0.1 ... with the split 100 5m / 200 1h.
  double noto = (10 * 1 + 100 * 10 + 100 * 1.25 + 200 * 2 + 1000 * 0.1) / 1e6;
  EXPECT_DOUBLE_EQ(v.perModello.at("noto"), noto);
  EXPECT_DOUBLE_EQ(v.perModello.at("vecchio"), 0.25);
  EXPECT_DOUBLE_EQ(v.costo, noto + 0.25);
  EXPECT_EQ(v.senzaPrezzo.size(), 1u);
  EXPECT_EQ(v.senzaPrezzo.at("ignoto"), 10u + 100 + 300 + 1000);
}

TEST(Spesa, CartellaDelleTrascrizioni) {
  EXPECT_EQ(cartellaTrascrizioni("/home/ada/lavoro/app-uno"), "-home-ada-lavoro-app-uno");
  EXPECT_EQ(cartellaTrascrizioni("/a/b_c.d"), "-a-b-c-d");
  EXPECT_EQ(cartellaTrascrizioni("/a/caffè"), "-a-caff-");
  EXPECT_EQ(cartellaTrascrizioni("/a/\xF0\x9F\x98\x80"), "-a---");
}

TEST(Spesa, RiepilogoAndataERitorno) {
  Riepilogo r{kGiorno, {{"/p", Voce{1.5, {{"m", 1.5}}, {{"m", 1000}}, {{"x", 7}}}}}};
  EXPECT_EQ(riepilogoDa(inTesto(r)), r);
  EXPECT_FALSE(riepilogoDa("[]"));
  EXPECT_EQ(tesmo::dollari(12.5), "$12.50");
  EXPECT_EQ(tesmo::dollari(0.004), "$0.00");
}

}  // namespace
}  // namespace tesmo::Spesa
