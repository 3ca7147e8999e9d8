#include "team/condivise.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tesmo::Condivise {
namespace {

const Squadra::Macchina kIo{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "io"};
const Squadra::Macchina kA{"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "A"};
const Squadra::Macchina kC{"cccccccccccccccccccccccccccccccc", "C"};

Voce voce(const Squadra::Macchina& m, const std::string& ramo, std::vector<std::string> file,
          std::int64_t epoca = 0) {
  return {m.id, m.nome, ramo, std::move(file), 5, epoca};
}

struct CasoRiconcilia {
  const char* nome;
  Tavola tavola;
  std::vector<Prenotazione> mie;
  std::set<std::string> decadute;
  Tavola attesa;
  std::vector<Persa> perse;
  bool cambiata;
};

// Times differ between the table and this machine's list on purpose: only paths and branches count.
std::vector<CasoRiconcilia> casiRiconcilia() {
  return {
      {"niente da nessuna parte", {}, {}, {}, {}, {}, false},
      {"una prenotazione nuova si pubblica",
       {},
       {{"ramo-b", {"x.txt"}, 10}},
       {},
       {{{kIo.id, kIo.nome, "ramo-b", {"x.txt"}, 10, 0}}, {}},
       {},
       true},
      {"già pubblicata: niente da scrivere",
       {{voce(kIo, "ramo-b", {"x.txt"})}, {}},
       {{"ramo-b", {"x.txt"}, 10}},
       {},
       {{{kIo.id, kIo.nome, "ramo-b", {"x.txt"}, 10, 0}}, {}},
       {},
       false},
      {"liberata: la voce esce",
       {{voce(kIo, "ramo-b", {"x.txt"}), voce(kA, "ramo-a", {"y.txt"})}, {}},
       {},
       {},
       {{voce(kA, "ramo-a", {"y.txt"})}, {}},
       {},
       true},
      {"la voce già pubblicata da un'altra macchina vince",
       {{voce(kA, "ramo-a", {"x.txt"})}, {}},
       {{"ramo-b", {"x.txt", "y.txt"}, 10}},
       {},
       {{voce(kA, "ramo-a", {"x.txt"}), {kIo.id, kIo.nome, "ramo-b", {"y.txt"}, 10, 0}}, {}},
       {{"ramo-b", "x.txt", "ramo-a", "A"}},
       true},
      {"la mia già pubblicata vince su una arrivata dopo",
       {{voce(kIo, "ramo-b", {"x.txt"}), voce(kA, "ramo-a", {"x.txt"})}, {}},
       {{"ramo-b", {"x.txt"}, 10}},
       {},
       {{voce(kA, "ramo-a", {"x.txt"}), {kIo.id, kIo.nome, "ramo-b", {"x.txt"}, 10, 0}}, {}},
       {},
       false},
      {"lo stesso ramo su un'altra macchina non è un conflitto",
       {{voce(kA, "ramo-b", {"x.txt"})}, {}},
       {{"ramo-b", {"x.txt"}, 10}},
       {},
       {{voce(kA, "ramo-b", {"x.txt"}), {kIo.id, kIo.nome, "ramo-b", {"x.txt"}, 10, 0}}, {}},
       {},
       true},
      {"una cartella copre i file sotto",
       {{voce(kA, "ramo-a", {"dir/"})}, {}},
       {{"ramo-b", {"dir/sotto/f.txt", "dirx.txt"}, 10}},
       {},
       {{voce(kA, "ramo-a", {"dir/"}), {kIo.id, kIo.nome, "ramo-b", {"dirx.txt"}, 10, 0}}, {}},
       {{"ramo-b", "dir/sotto/f.txt", "ramo-a", "A"}},
       true},
      {"una cartella chiesta contiene un file di un altro",
       {{voce(kA, "ramo-a", {"dir/f.txt"})}, {}},
       {{"ramo-b", {"dir/"}, 10}},
       {},
       {{voce(kA, "ramo-a", {"dir/f.txt"})}, {}},
       {{"ramo-b", "dir/", "ramo-a", "A"}},
       false},
      {"una macchina decaduta esce e la sua epoca sale",
       {{voce(kA, "ramo-a", {"x.txt"}, 2), voce(kC, "ramo-c", {"z.txt"})}, {{kA.id, 2}}},
       {{"ramo-b", {"x.txt"}, 10}},
       {kA.id},
       {{voce(kC, "ramo-c", {"z.txt"}), {kIo.id, kIo.nome, "ramo-b", {"x.txt"}, 10, 0}}, {{kA.id, 3}}},
       {},
       true},
      {"decaduta senza voci: niente cambia",
       {{voce(kA, "ramo-a", {"x.txt"})}, {}},
       {},
       {kC.id},
       {{voce(kA, "ramo-a", {"x.txt"})}, {}},
       {},
       false},
      {"questa macchina non decade per sé stessa",
       {{voce(kIo, "ramo-b", {"x.txt"})}, {}},
       {{"ramo-b", {"x.txt"}, 10}},
       {kIo.id},
       {{{kIo.id, kIo.nome, "ramo-b", {"x.txt"}, 10, 0}}, {}},
       {},
       false},
      {"una voce di un'epoca passata non tiene niente",
       {{voce(kA, "ramo-a", {"x.txt"}, 0)}, {{kA.id, 1}}},
       {{"ramo-b", {"x.txt"}, 10}},
       {},
       {{{kIo.id, kIo.nome, "ramo-b", {"x.txt"}, 10, 0}}, {{kA.id, 1}}},
       {},
       true},
      {"le mie nuove voci prendono la mia epoca",
       {{}, {{kIo.id, 4}}},
       {{"ramo-b", {"x.txt"}, 10}},
       {},
       {{{kIo.id, kIo.nome, "ramo-b", {"x.txt"}, 10, 4}}, {{kIo.id, 4}}},
       {},
       true},
  };
}

TEST(Condivise, Riconcilia) {
  for (const auto& caso : casiRiconcilia()) {
    auto r = riconcilia(caso.tavola, kIo, caso.mie, caso.decadute);
    EXPECT_EQ(r.tavola, caso.attesa) << caso.nome;
    EXPECT_EQ(r.perse, caso.perse) << caso.nome;
    EXPECT_EQ(r.cambiata, caso.cambiata) << caso.nome;
  }
}

TEST(Condivise, TavolaDaIgnoraLeEpochePassateELeVociRotte) {
  auto valida =
      Json{{"macchina", kA.id}, {"nome", "A"}, {"ramo", "r"}, {"file", {"x"}}, {"quando", 1}, {"epoca", 2}};
  auto con = [&](const char* chiave, Json valore) {
    auto v = valida;
    v[chiave] = std::move(valore);
    return v;
  };
  auto letta = tavolaDa(Json{{"epoche", {{kA.id, 2}, {"non-un-id", 9}, {kC.id, "due"}}},
                             {"voci",
                              {valida, con("epoca", 1), con("epoca", 1.5), con("macchina", "corto"),
                               con("nome", ""), con("ramo", ""), con("file", Json::array()),
                               con("file", {""}), con("quando", "ieri"), con("macchina", kC.id), 7}}});
  Tavola attesa{{{kA.id, "A", "r", {"x"}, 1, 2}, {kC.id, "A", "r", {"x"}, 1, 2}}, {{kA.id, 2}}};
  EXPECT_EQ(letta, attesa);
  EXPECT_EQ(tavolaDa(inJson(attesa)), attesa);
  EXPECT_EQ(tavolaDa(Json::array()), Tavola{});
}

TEST(Condivise, ConAltreUnisceIRamiESaltaLeMie) {
  Tavola t{{voce(kA, "r1", {"b"}), voce(kA, "r0", {"z"}), voce(kIo, "r1", {"mio"}), voce(kC, "r2", {"c"}, 0)},
           {{kC.id, 1}}};
  auto unite = conAltre({{"r1", {"a"}, 100}}, t, kIo.id);
  EXPECT_EQ(unite, (std::vector<Prenotazione>{{"r0", {"z"}, 5}, {"r1", {"a", "b"}, 100}}));
}

TEST(Condivise, TestoPersa) {
  EXPECT_EQ(testoPersa({"ramo-b", "y.txt", "ramo-a", "A"}),
            "Tesmo: y.txt era già prenotato dal ramo ramo-a sulla macchina A: la prenotazione di ramo-b non "
            "vale più. Scegli altri file.");
  EXPECT_EQ(testoPersa({"ramo-b", "y.txt", "ramo-a", ""}),
            "Tesmo: y.txt era già prenotato dal ramo ramo-a: la prenotazione di ramo-b non vale più. Scegli "
            "altri file.");
}

}  // namespace
}  // namespace tesmo::Condivise
