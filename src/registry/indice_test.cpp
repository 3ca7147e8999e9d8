#include "registry/indice.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/json.hpp"
#include "base/texto.hpp"
#include "registri.hpp"
#include "registry/lettore.hpp"

namespace tesmo {
namespace {

// Names that compare equal only canonically, need escaping, or differ by one byte.
const std::vector<std::string> kNomi{"a.txt",
                                     "b.txt",
                                     "caf\xC3\xA9",
                                     "cafe\xCC\x81",
                                     "q\"uota",
                                     "riga\nx",
                                     "d/x",
                                     "d/y",
                                     "z",
                                     "\xE1\x84\x80\xE1\x85\xA1",
                                     "\xEA\xB0\x80",
                                     "back\\slash",
                                     "\xC3\xA9t\xC3\xA9",
                                     "e\xCC\x81te\xCC\x81",
                                     "zz"};

Registro casuale(std::mt19937& caso) {
  Registro r;
  r.aggiornato = 1;
  auto scegli = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(caso); };
  for (int p = 0; p < 3; ++p) {
    auto chiave = "/p" + std::to_string(p);
    auto& progetto = r.progetti[chiave];
    for (int i = 0, n = static_cast<int>(scegli(5)); i < n; ++i) {
      auto s =
          prova::sessione("r" + std::to_string(i), chiave + "/w" + std::to_string(i), StatoSessione::lavora);
      for (auto* elenco : {&s.file, &s.sporchi}) {
        for (std::size_t k = 0, m = scegli(14); k < m; ++k) elenco->push_back(kNomi[scegli(kNomi.size())]);
        if (scegli(4) != 0) ordina(*elenco, true);  // as the writer keeps them, most of the time
      }
      progetto.sessioni.push_back(std::move(s));
    }
  }
  return r;
}

LetturaIndice leggi(const std::string& testo, const LetturaRegistro::Scelta& scelta) {
  const Identita identita{0, 0, testo.size(), 0, 0};
  return daIndice(
      codifica(indicizza(testo, identita)), identita, "/p2/w0/x", scelta,
      [&](std::size_t inizio, std::size_t fine) {
        return std::optional<std::string_view>(std::string_view(testo).substr(inizio, fine - inizio));
      });
}

// The summaries in the index are what each session's lists give, and a reader looking for one entry
// through the lists' filters keeps exactly the entries a walk of every list keeps.
TEST(Indice, RiassuntiEFiltriComeLeListe) {
  std::mt19937 caso(7);
  for (int giro = 0; giro < 200; ++giro) {
    auto r = casuale(caso);
    auto testo = inJson(r).dump();
    if (giro % 2 == 1 && testo.find("\"file\":[") != std::string::npos) {
      // A repeated key: the last list counts, for the summary as for the decode.
      testo.replace(testo.find("\"file\":["), 8, "\"file\":[\"zz\",\"a.txt\"],\"file\":[");
    }
    auto pieno = LetturaRegistro::decodifica(testo);
    ASSERT_TRUE(pieno);
    for (const auto& voce : indicizza(testo, {}).progetti) {
      const auto& sessioni = pieno->progetti.at(voce.chiave).sessioni;
      ASSERT_EQ(voce.riassunti.size(), sessioni.size());
      for (std::size_t i = 0; i < sessioni.size(); ++i)
        EXPECT_EQ(voce.riassunti[i], primiToccati(sessioni[i], kPrimiNomi)) << testo;
    }
    for (const auto& nome : kNomi) {
      auto uguale = [nome](std::size_t, std::string_view v) { return uguali(nome, v); };
      auto letto = leggi(testo, [&](const Registro& x) -> std::optional<LetturaRegistro::Scelto> {
        if (!x.progetti.contains("/p2")) return std::nullopt;
        return LetturaRegistro::Scelto{"/p2", uguale, SIZE_MAX, nfc(nome)};
      });
      ASSERT_EQ(letto.esito, LetturaIndice::Esito::letto);
      auto atteso = pieno->progetti.at("/p2");
      for (auto& s : atteso.sessioni) {
        for (auto* elenco : {&s.file, &s.sporchi})
          std::erase_if(*elenco, [&](auto& v) { return !uguali(nome, v); });
      }
      EXPECT_EQ(letto.registro->progetti.at("/p2"), atteso) << nome;
    }
  }
}

// Asked only whether a list holds the entry, a reader finds a plain text without walking the entries;
// other ways of writing the same name (escapes, canonical equivalents) are still found, and look-alikes
// built from escaped quotes are not taken for it.
TEST(Indice, VoceCercataComunqueScritta) {
  struct Caso {
    std::string lista;  // JSON
    std::string cercato;
    bool atteso;
    bool scritta = false;  // written exactly as the plain text
  };
  const Caso casi[] = {
      {R"(["a","d/x","z"])", "d/x", true, true},
      {R"(["d/xy","d/"])", "d/x", false},
      {R"(["a\"d/x"])", "d/x", false},
      {R"(["a\\","d/x"])", "d/x", true, true},
      {R"(["a\\\"d/x"])", "d/x", false},
      {R"(["x\",\"d/x"])", "d/x", false},
      {R"(["x\",\"d/x\"]"])", "d/x", false},
      {R"(["d\/x"])", "d/x", true},
      {R"(["\u0064/x"])", "d/x", true},
      {R"([" d/x"])", "d/x", false},
      {"[\"\xE2\x84\xAA.txt\"]", "K.txt", true},  // the Kelvin sign composes to K
      {"[\"cafe\xCC\x81\"]", "caf\xC3\xA9", true},
      {R"(["caf\u00e9"])", "caf\xC3\xA9", true},
      {"[\"caf\xC3\xA9\"]", "caf\xC3\xA9", true, true},
      {"[\"x\",\"caf\xC3\xA9s\",\"cafe\xCC\x81s\"]", "caf\xC3\xA9", false},
      {R"([])", "d/x", false},
  };
  for (const auto& caso : casi) {
    auto testo =
        R"({"aggiornato":1,"progetti":{"/p2":{"nome":"p","tronco":"main","guardia":true,"sessioni":[)"
        R"({"id":"s","ramo":"r","cartella":"/p2/w0","radice":"/p2/w0","stato":"lavora","eta":0,"file":)" +
        caso.lista +
        R"(,"sporchi":[],"nota":"","remoto":""}],"sovrapposizioni":[],"coda":[],"raccolta":[],"previsti":[],)"
        R"("cicatrici":[],"riservati":[],"prenotazioni":[],"budget":0,"spesaOggi":0,"cartelle":[]}}})";
    ASSERT_TRUE(LetturaRegistro::decodifica(testo)) << testo;
    auto cercato = caso.cercato;
    auto letto = leggi(testo, [&](const Registro&) -> std::optional<LetturaRegistro::Scelto> {
      return LetturaRegistro::Scelto{
          "/p2", [cercato](std::size_t, std::string_view v) { return uguali(cercato, v); }, 1, nfc(cercato)};
    });
    ASSERT_EQ(letto.esito, LetturaIndice::Esito::letto) << caso.lista;
    EXPECT_EQ(!letto.registro->progetti.at("/p2").sessioni.at(0).file.empty(), caso.atteso) << caso.lista;
    // The filters send most lists away before this search: it is checked on its own too.
    if (!LettoreJson::semplice(cercato)) continue;
    LettoreJson lettore(caso.lista, true);
    lettore.prossimo();
    EXPECT_EQ(lettore.scrittaEsatta(caso.lista.size(), cercato), caso.scritta) << caso.lista;
    // Not written so, but held: then some entry is escaped or not ASCII.
    if (caso.atteso && !caso.scritta) {
      EXPECT_FALSE(lettore.soloAscii(caso.lista.size())) << caso.lista;
    }
  }
}

TEST(Indice, FiltroRespingeQuasiTuttiGliAssenti) {
  std::vector<std::string> tenute;
  std::vector<VoceForma> voci;
  for (int i = 0; i < 2000; ++i) tenute.push_back("src/modulo" + std::to_string(i) + ".cpp");
  for (const auto& t : tenute) voci.push_back({t, t});
  auto filtro = filtroVoci(voci);
  for (const auto& t : tenute) EXPECT_TRUE(puoTenere(filtro, t));
  int passati = 0;
  for (int i = 0; i < 10000; ++i) passati += puoTenere(filtro, "src/altro" + std::to_string(i) + ".cpp");
  EXPECT_LT(passati, 300);  // about one in a hundred
  EXPECT_FALSE(puoTenere(filtroVoci({}), "x"));
}

}  // namespace
}  // namespace tesmo
