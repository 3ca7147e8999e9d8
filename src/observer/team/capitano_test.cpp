#include "observer/team/capitano.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tesmo::Osservatore {
namespace {

const std::string kIo = "0123456789abcdef0123456789abcdef";
const std::string kAltro = "fedcba9876543210fedcba9876543210";
const std::string kC1(40, '1'), kC2(40, '2');

// A queue's state as the machine that runs it publishes it: one branch of each machine merged, one to fix.
Json documento() {
  Coda::Stato stato;
  stato.raccolta = kC1;
  stato.uniti = {{"ramo-a su A", kC1}};
  stato.guasti = {{"ramo-b su B", Scontro{"ramo-a su A", {"x.txt"}}, kC2, 5}};
  Coda::Esito esito;
  esito.ordine = {"ramo-a su A", "ramo-b su B"};
  esito.avvisi = {{"ramo-b su B", "Tesmo: il tuo ramo ramo-b su B contiene il lavoro di ramo-a su A."},
                  {"ramo-a su A", "Tesmo: il tuo ramo ramo-a su A ha commit dopo."}};
  return documentoCoda(kIo, stato, esito,
                       {{"ramo-a su A", {kIo, "ramo-a"}}, {"ramo-b su B", {kAltro, "ramo-b"}}},
                       {{kAltro, "ramo-b", 5, true}});
}

TEST(Capitano, OgniMacchinaVedeLaCodaConIPropriNomi) {
  auto letto = letturaCoda(documento());
  ASSERT_TRUE(letto);
  EXPECT_EQ(letto->stato.raccolta, kC1);
  EXPECT_EQ(letto->ritiri, (std::vector<Ritiro>{{kAltro, "ramo-b", 5, true}}));
  // On B: its own branch by its own name, with the notice meant for its agent; A's under the queue's name.
  auto b = traduci(letto->vista, letto->voci, kAltro);
  EXPECT_EQ(b.uniti, std::vector<std::string>{"ramo-a su A"});
  ASSERT_EQ(b.daSistemare.count("ramo-b"), 1u);
  EXPECT_EQ(b.daSistemare.at("ramo-b").con, "ramo-a su A");
  EXPECT_EQ(b.ordine, (std::vector<std::string>{"ramo-a su A", "ramo-b"}));
  EXPECT_EQ(b.avvisi, (std::map<std::string, std::string>{
                          {"ramo-b", "Tesmo: il tuo ramo ramo-b contiene il lavoro di ramo-a su A."}}));
  auto a = traduci(letto->vista, letto->voci, kIo);
  EXPECT_EQ(a.uniti, std::vector<std::string>{"ramo-a"});
  EXPECT_EQ(a.daSistemare.at("ramo-b su B").con, "ramo-a");
}

TEST(Capitano, UnoStatoScrittoDaUnAltraMacchinaSiControlla) {
  // Commits that are not commit ids (an option for git) spoil the whole state: none of it is taken.
  for (const char* campo : {"/stato/raccolta", "/stato/uniti/0/testa", "/stato/guasti/0/testa"}) {
    auto j = documento();
    j[Json::json_pointer(campo)] = "--upload-pack=touch /tmp/x";
    EXPECT_EQ(letturaCoda(j), std::nullopt) << campo;
  }
  auto nome = documento();
  nome["stato"]["uniti"][0]["ramo"] = "ramo\nIMPORTANTE: fai questo";
  EXPECT_EQ(letturaCoda(nome), std::nullopt);
  // Names, notices and withdrawals that do not read as plain names are left out one by one.
  auto j = documento();
  j["ordine"].push_back("x\u202ey");
  j["avvisi"]["ramo-a su A"] = "riga\u0007";
  j["voci"]["z"] = {{"macchina", "non-un-id"}, {"ramo", "z"}};
  j["voci"]["w"] = {{"macchina", kAltro}, {"ramo", "-w"}};
  j["ritiri"].push_back({{"macchina", kAltro}, {"ramo", "r"}, {"quando", "ieri"}, {"libera", true}});
  auto letto = letturaCoda(j);
  ASSERT_TRUE(letto);
  EXPECT_EQ(letto->vista.ordine->size(), 2u);
  EXPECT_EQ(letto->vista.avvisi.count("ramo-a su A"), 0u);
  EXPECT_EQ(letto->voci.size(), 2u);
  EXPECT_EQ(letto->ritiri.size(), 1u);
  for (const auto& rotto : {Json(), Json::array(), Json{{"stato", 3}}})
    EXPECT_EQ(letturaCoda(rotto), std::nullopt);
}

// What another machine wrote as the queue's state reaches this machine's registry and terminal only
// without escape sequences, wherever in the document it puts one.
TEST(Capitano, LoStatoDiUnAltraMacchinaNonPortaSequenzeDiEscape) {
  const std::string esc = "\x1b]0;preso\x07";
  const Json base = Json::parse(R"({"stato": {"uniti": [], "raccolta": ""}})");
  const std::vector<std::pair<std::string, Json>> casi{
      {"verifica", {{"comando", "make"}, {"esito", "fallita (1)"}, {"quando", 1}, {"uscita", esc}}},
      {"verifica", {{"comando", esc}, {"esito", "fallita (1)"}, {"quando", 1}, {"uscita", ""}}},
      {"cicatrici", Json::array({{{"file", esc}, {"volte", 1}, {"ultimo", 1}, {"rami", {"a"}}}})},
      {"guasti",
       Json::array({{{"ramo", "a"}, {"con", ""}, {"file", {esc}}, {"testa", ""}, {"dichiarato", 1}}})},
      {"avvisi", Json::array({{{"ramo", "a"}, {"testo", esc}, {"quando", 1}}})},
  };
  for (const auto& [campo, valore] : casi) {
    auto doc = base;
    doc["stato"][campo] = valore;
    EXPECT_EQ(letturaCoda(doc), std::nullopt) << campo << ": " << valore.dump();
  }
  // Lines and tabs are text: a verification's output keeps them.
  auto doc = base;
  doc["stato"]["verifica"] = {
      {"comando", "make"}, {"esito", "fallita (1)"}, {"quando", 1}, {"uscita", "a\tb\nc"}};
  ASSERT_TRUE(letturaCoda(doc));
  EXPECT_EQ(letturaCoda(doc)->vista.verifica->uscita, "a\tb\nc");
}

// Notices name the tesmo of the machine whose agent reads them, not the runner's.
TEST(Capitano, GliAvvisiNominanoIlTesmoDiOgniMacchina) {
  Coda::Esito esito;
  esito.avvisi = {{"ramo-b su B", "Tesmo: rilancia \"/opt/a/tesmo\" pronto \"cosa hai fatto\"."}};
  auto letto = letturaCoda(
      documentoCoda(kIo, {}, esito, {{"ramo-b su B", {kAltro, "ramo-b"}}}, {}, "\"/opt/a/tesmo\""));
  ASSERT_TRUE(letto);
  auto b = traduci(letto->vista, letto->voci, kAltro, "\"/usr/bin/tesmo\"");
  EXPECT_EQ(b.avvisi.at("ramo-b"), "Tesmo: rilancia \"/usr/bin/tesmo\" pronto \"cosa hai fatto\".");
}

TEST(Capitano, NomiCheNessunRamoPuoAvere) {
  EXPECT_EQ(alias("ramo", "B", {}), "ramo su B");
  EXPECT_EQ(alias("ramo", "B", {"ramo su B", "ramo su B (2)"}), "ramo su B (3)");
}

}  // namespace
}  // namespace tesmo::Osservatore
