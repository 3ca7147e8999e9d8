#include "registry/registro.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "aiuto.hpp"
#include "base/json.hpp"
#include "registry/freschezza.hpp"
#include "registry/raccoglitore.hpp"

namespace tesmo {
namespace {

Json sessioneJson() {
  return {{"id", "s1"}, {"ramo", "b"},   {"cartella", "/w/b"},       {"radice", "/w/b"}, {"stato", "lavora"},
          {"eta", 3},   {"file", {"a"}}, {"sporchi", Json::array()}, {"nota", ""},       {"remoto", ""}};
}

Json progettoJson() {
  return {{"nome", "p"},
          {"tronco", "main"},
          {"guardia", true},
          {"sessioni", {sessioneJson()}},
          {"sovrapposizioni", Json::array()},
          {"coda", Json::array()},
          {"raccolta", Json::array()},
          {"previsti", Json::array()},
          {"cicatrici", Json::array()},
          {"riservati", Json::array()},
          {"prenotazioni", Json::array()},
          {"budget", 0},
          {"spesaOggi", 0},
          {"cartelle", Json::array()}};
}

Json registroJson(Json progetto) {
  return {{"aggiornato", 100.5}, {"progetti", {{"/w/p", std::move(progetto)}}}};
}

struct Caso {
  const char* nome;
  void (*cambia)(Json& progetto);
  bool valido;
};

const Caso kCasi[] = {
    {"intatto", [](Json&) {}, true},
    {"manca cartelle", [](Json& p) { p.erase("cartelle"); }, false},
    {"cartelle null", [](Json& p) { p["cartelle"] = nullptr; }, false},
    {"stato maiuscolo", [](Json& p) { p["sessioni"][0]["stato"] = "Lavora"; }, false},
    {"stato sconosciuto", [](Json& p) { p["sessioni"][0]["stato"] = "dorme"; }, false},
    {"ogni stato", [](Json& p) { p["sessioni"][0]["stato"] = "daSistemare"; }, true},
    {"eta 5.0 intera", [](Json& p) { p["sessioni"][0]["eta"] = 5.0; }, true},
    {"eta 5.5", [](Json& p) { p["sessioni"][0]["eta"] = 5.5; }, false},
    {"eta oltre int64", [](Json& p) { p["sessioni"][0]["eta"] = 18446744073709551615ULL; }, false},
    {"eta negativa", [](Json& p) { p["sessioni"][0]["eta"] = -4; }, true},
    {"scontro null", [](Json& p) { p["sessioni"][0]["scontro"] = nullptr; }, true},
    {"scontro senza file",
     [](Json& p) {
       p["sessioni"][0]["scontro"] = {{"con", "x"}};
     },
     false},
    {"semaforo valido",
     [](Json& p) {
       p["semaforo"] = {{"ramo", "b"}, {"cosa", "c"}, {"quando", 1}, {"pid", 7}};
     },
     true},
    {"pid oltre int32",
     [](Json& p) {
       p["semaforo"] = {{"ramo", "b"}, {"cosa", "c"}, {"quando", 1}, {"pid", 2147483648LL}};
     },
     false},
    {"pid minimo int32",
     [](Json& p) {
       p["semaforo"] = {{"ramo", "b"}, {"cosa", "c"}, {"quando", 1}, {"pid", -2147483648LL}};
     },
     true},
    {"chiavi ignote",
     [](Json& p) {
       p["altro"] = 1;
       p["sessioni"][0]["x"] = {1};
     },
     true},
    {"guardia stringa", [](Json& p) { p["guardia"] = "true"; }, false},
    {"file con numero",
     [](Json& p) {
       p["sessioni"][0]["file"] = {"a", 1};
     },
     false},
    {"budget intero", [](Json& p) { p["budget"] = 3; }, true},
    // Fields an older reader does not know are passed over whatever they hold, and so by this reader.
    {"spesa di una sessione", [](Json& p) { p["sessioni"][0]["spesa"] = 1.25; }, true},
    {"spesa non numero", [](Json& p) { p["sessioni"][0]["spesa"] = "tanta"; }, true},
    {"budget duro", [](Json& p) { p["budgetDuro"] = true; }, true},
    {"budget duro non booleano", [](Json& p) { p["budgetDuro"] = {1}; }, true},
    {"verifica incompleta",
     [](Json& p) {
       p["verifica"] = {{"comando", "x"}};
     },
     false},
    {"volte 2.0",
     [](Json& p) {
       p["cicatrici"] = {{{"file", "f"}, {"volte", 2.0}, {"ultimo", 1}, {"rami", {"a"}}}};
     },
     true},
};

TEST(Registro, RegoleDiLettura) {
  for (const auto& caso : kCasi) {
    auto p = progettoJson();
    caso.cambia(p);
    auto r = LetturaRegistro::decodifica(registroJson(p).dump());
    EXPECT_EQ(r.has_value(), caso.valido) << caso.nome;
  }
}

TEST(Registro, CasiDelFileIntero) {
  auto vuoto = LetturaRegistro::decodifica(R"({"aggiornato":0,"progetti":{}})");
  ASSERT_TRUE(vuoto);
  EXPECT_TRUE(vuoto->progetti.empty());
  EXPECT_FALSE(LetturaRegistro::decodifica(R"({"progetti":{}})"));
  EXPECT_FALSE(LetturaRegistro::decodifica("[]"));
  EXPECT_FALSE(LetturaRegistro::decodifica("non json"));
  auto r = LetturaRegistro::decodifica(registroJson(progettoJson()).dump());
  ASSERT_TRUE(r);
  const auto& s = r->progetti.at("/w/p").sessioni.at(0);
  EXPECT_EQ(
      s, (Sessione{.id = "s1", .ramo = "b", .cartella = "/w/b", .radice = "/w/b", .eta = 3, .file = {"a"}}));
}

Registro esempio() {
  ProgettoRegistro p{.nome = "p", .tronco = "main", .guardia = true};
  p.sessioni.push_back(Sessione{.id = "s", .ramo = "b", .stato = StatoSessione::inCoda, .eta = 9});
  p.semaforo = Lanterna{"b", "make", 3.5, 42};
  p.sessioni.back().spesa = 1.5;
  p.budgetDuro = true;
  return Registro{.aggiornato = 1000.25, .progetti = {{"/z", p}, {"/a", ProgettoRegistro{.nome = "a"}}}};
}

// The first names and the count of a session's files match the whole sorted list, whether the lists come
// ascending as written (merged) or in any other order (sorted the long way).
TEST(Registro, PrimiToccatiComeLaListaIntera) {
  const std::string e = "e\xCC\x81", eComposta = "\xC3\xA9";
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> casi = {
      {{}, {}},
      {{"a", "b", "c"}, {}},
      {{}, {"x", "y"}},
      {{"a", "c", "e", "g", "i", "k", "m", "o", "q"}, {"b", "c", "d", "q", "z"}},
      {{"c", "a", "b"}, {"b", "a"}},  // unsorted
      {{"a", "a", "b"}, {"b"}},       // repeated
      {{"d/" + e, "z"}, {"d/" + eComposta, "d/f"}},
      {{"d/" + eComposta, "d/f"}, {"d/" + e}},
      {{"z" + e, "z" + eComposta}, {"a"}},  // equivalent within a list
  };
  for (const auto& [file, sporchi] : casi) {
    Sessione s;
    s.file = file;
    s.sporchi = sporchi;
    auto tutti = fileToccati(s);
    for (std::size_t quanti : {0u, 2u, 8u}) {
      auto breve = primiToccati(s, quanti);
      EXPECT_EQ(breve.tutti, tutti.size());
      EXPECT_EQ(breve.primi,
                std::vector<std::string>(tutti.begin(), tutti.begin() + static_cast<std::ptrdiff_t>(
                                                                            std::min(quanti, tutti.size()))));
    }
  }
}

TEST(Registro, ScriveCompattoOrdinatoERilegge) {
  prova::Cartella c;
  auto percorso = c / "nuova/registro.json";
  auto r = esempio();
  ASSERT_TRUE(Raccoglitore::scrivi(r, percorso).ok());
  auto testo = prova::leggi(percorso);
  EXPECT_EQ(testo.find('\n'), std::string::npos);
  EXPECT_EQ(testo.find("scontro"), std::string::npos);  // absent optionals are left out
  EXPECT_EQ(testo.find("verifica"), std::string::npos);
  EXPECT_NE(testo.find("\"spesa\":1.5"), std::string::npos);
  EXPECT_NE(testo.find("\"budgetDuro\":true"), std::string::npos);
  auto senza = r;
  senza.progetti["/z"].budgetDuro = false;
  senza.progetti["/z"].sessioni[0].spesa = 0;
  ASSERT_TRUE(Raccoglitore::scrivi(senza, c / "senza.json").ok());
  EXPECT_EQ(prova::leggi(c / "senza.json").find("spesa\":"), std::string::npos);  // only when not zero
  EXPECT_EQ(prova::leggi(c / "senza.json").find("budgetDuro"), std::string::npos);
  EXPECT_LT(testo.find("\"/a\""), testo.find("\"/z\""));
  EXPECT_EQ(LetturaRegistro::decodifica(testo), r);
  ASSERT_TRUE(Raccoglitore::scrivi(r, percorso).ok());
  EXPECT_EQ(prova::leggi(percorso), testo);
}

TEST(Registro, NumeroNonFinitoFallisceELasciaIlFile) {
  prova::Cartella c;
  auto percorso = c / "registro.json";
  ASSERT_TRUE(Raccoglitore::scrivi(esempio(), percorso).ok());
  auto prima = prova::leggi(percorso);
  auto rotto = esempio();
  rotto.progetti["/z"].budget = std::nan("");
  EXPECT_FALSE(Raccoglitore::scrivi(rotto, percorso).ok());
  rotto.progetti["/z"].budget = INFINITY;
  EXPECT_FALSE(Raccoglitore::scrivi(rotto, percorso).ok());
  EXPECT_EQ(prova::leggi(percorso), prima);
}

// A project that cannot be encoded is taken out alone, so the others can still be written.
TEST(Registro, ProgettiNonScrivibiliTolti) {
  prova::Cartella c;
  auto percorso = c / "registro.json";
  auto r = esempio();
  r.progetti["/m"] = ProgettoRegistro{.nome = "m", .budget = INFINITY};
  r.progetti["/n"] = ProgettoRegistro{.nome = "n\xFF"};  // not UTF-8
  r.progetti["/o"] = ProgettoRegistro{.nome = "o", .spesaOggi = std::nan("")};
  auto tolti = Raccoglitore::togliNonScrivibili(r);
  ASSERT_EQ(tolti.size(), 3u);
  EXPECT_EQ(tolti[0].first, "/m");
  EXPECT_EQ(tolti[0].second, "un numero non finito non si scrive in JSON");
  EXPECT_EQ(tolti[1].first, "/n");
  EXPECT_FALSE(tolti[1].second.empty());
  EXPECT_EQ(tolti[2].first, "/o");
  EXPECT_EQ(r, esempio());
  EXPECT_TRUE(Raccoglitore::togliNonScrivibili(r).empty());
  ASSERT_TRUE(Raccoglitore::scrivi(r, percorso).ok());
  EXPECT_EQ(LetturaRegistro::decodifica(prova::leggi(percorso)), esempio());
}

TEST(Registro, CartellaCheNonSiPuoCreareDaErrore) {
  prova::Cartella c;
  prova::scrivi(c / "file", "x");
  EXPECT_FALSE(Raccoglitore::scrivi(esempio(), c / "file/sotto/registro.json").ok());
}

}  // namespace
}  // namespace tesmo

namespace tesmo {
namespace {

// Text-level cases: the decoder reads the text itself, so JSON's own rules are checked here.
TEST(Registro, TestoJson) {
  const std::string buono = R"({"aggiornato":1,"progetti":{}})";
  const std::pair<std::string, bool> casi[] = {
      {buono, true},
      {"\xEF\xBB\xBF" + buono, true},
      {" \n\t" + buono + " \r\n", true},
      {buono + "x", false},
      {buono + buono, false},
      {R"({"aggiornato":1,"progetti":{},"altro":[[[[{"a":[1,2,{"b":null}]}]]]]})", true},
      {R"({"aggiornato":1,"progetti":{},"altro":[1,]})", false},
      {R"({"aggiornato":1,"progetti":{},"altro":"\ud83d\ude00 \u00e9 \/ \n"})", true},
      {R"({"aggiornato":1,"progetti":{},"altro":"\ud83d"})", true},  // a lone half reads as U+FFFD
      {R"({"aggiornato":1,"progetti":{},"altro":"\ude00"})", true},
      {R"({"aggiornato":1,"progetti":{},"altro":"\ud83d\u00"})", false},
      {R"({"aggiornato":1,"progetti":{},"altro":"\x"})", false},
      {"{\"aggiornato\":1,\"progetti\":{},\"altro\":\"\xC3\x28\"}", false},
      {"{\"aggiornato\":1,\"progetti\":{},\"altro\":\"a\tb\"}", false},
      {R"({"aggiornato":1e400,"progetti":{}})", false},
      {R"({"aggiornato":-0.5e-3,"progetti":{}})", true},
      {R"({"aggiornato":01,"progetti":{}})", false},
      {R"({"aggiornato":1.,"progetti":{}})", false},
      {R"({"aggiornato":"1","aggiornato":2,"progetti":{}})", true},  // the last occurrence decides
      {R"({"aggiornato":2,"aggiornato":null,"progetti":{}})", false},
      {R"({"aggiornato":18446744073709551616,"progetti":{}})", true},
      {R"({"aggiornato":1,"progetti":{"/p":1,"/p":{}}})", false},
      {R"({"aggiornato":1,"progetti":[]})", false},
      {"[" + buono + "]", false},
      {"", false},
  };
  for (const auto& [testo, valido] : casi)
    EXPECT_EQ(LetturaRegistro::decodifica(testo).has_value(), valido) << testo;
  // As a JavaScript host reads them: each lone half is U+FFFD, a pair after a lone half still a pair.
  Registro base;
  base.aggiornato = 1;
  base.progetti["/pALTO"].tronco = "aBASSObCOPPIAALTO\n";
  auto testo = inJson(base).dump();
  for (auto [segno, fuga] : {std::pair<std::string, std::string>{"COPPIA", R"(\ud83d\ud83d\ude00)"},
                             {"ALTO", R"(\ud800)"},
                             {"BASSO", R"(\udc00)"}}) {
    for (auto i = testo.find(segno); i != std::string::npos; i = testo.find(segno))
      testo.replace(i, segno.size(), fuga);
  }
  auto conSurrogati = LetturaRegistro::decodifica(testo);
  ASSERT_TRUE(conSurrogati);
  ASSERT_EQ(conSurrogati->progetti.size(), 1u);
  EXPECT_EQ(conSurrogati->progetti.begin()->first, "/p\xEF\xBF\xBD");
  EXPECT_EQ(conSurrogati->progetti.begin()->second.tronco,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD\n");
  std::string profondo =
      R"({"aggiornato":1,"progetti":{},"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_TRUE(LetturaRegistro::decodifica(profondo));
}

TEST(Registro, LanternaDelFileDiBlocco) {
  EXPECT_EQ(lanternaDa(R"({"ramo":"b","cosa":"c","quando":1.5,"pid":7,"x":0})"),
            (Lanterna{"b", "c", 1.5, 7}));
  EXPECT_EQ(lanternaDa("{}"), std::nullopt);
  EXPECT_EQ(lanternaDa(R"({"ramo":"b","cosa":"c","quando":1,"pid":7.5})"), std::nullopt);
  EXPECT_EQ(lanternaDa("non json"), std::nullopt);
}

}  // namespace
}  // namespace tesmo

namespace tesmo {
namespace {

TEST(Freschezza, UnaSolaRegolaPerOgniLettore) {
  using Freschezza::Futuro;
  struct Eta {
    double eta;  // ora - aggiornato
    bool perTutti, perIlVigile;
  };
  for (const auto& c : std::vector<Eta>{{0, true, true},
                                        {120, true, true},
                                        {120.001, false, false},
                                        {-5, true, true},
                                        {-5.001, true, false},
                                        {-1e9, true, false}}) {
    EXPECT_EQ(Freschezza::fresco(1000, 1000 + c.eta, Futuro::qualsiasi), c.perTutti) << c.eta;
    EXPECT_EQ(Freschezza::fresco(1000, 1000 + c.eta, Futuro::entroAnticipo), c.perIlVigile) << c.eta;
  }
}

}  // namespace
}  // namespace tesmo
