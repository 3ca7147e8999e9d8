// What the agents spend, end to end: transcripts written as the host writes them, the observer's registry,
// the budget's notice, the hard budget in the hook, and the panel's account.
#include "registry/spesa.hpp"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/git.hpp"
#include "base/json.hpp"
#include "registry/parole.hpp"
#include "registry/registro.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

// The test's own prices, dollars per million tokens, handed to the observer in config.json.
struct Listino {
  double ingresso, uscita, scrittura5m, scrittura1h, lettura;
};
const std::map<std::string, Listino> kPrezzi = {{"modello-a", {3, 15, 3.75, 6, 0.3}},
                                                {"modello-b", {1, 5, 2, 3, 0.5}}};

struct Uso {
  std::uint64_t ingresso = 0, uscita = 0, scrittura5m = 0, scrittura1h = 0, lettura = 0;
};

std::string data(std::time_t t) {
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char testo[16];
  std::strftime(testo, sizeof testo, "%Y-%m-%d", &utc);
  return testo;
}

class Spesa : public Scena {
 protected:
  void SetUp() override {
    progetto = progettoSorvegliato();
    commit(progetto, "a.txt", "a\n", casa());
    uno = worktree(progetto, "uno", "wt-uno");
    due = worktree(progetto, "due", "wt-due");
    auto ora = std::time(nullptr);
    oggi = data(ora);
    ieri = data(ora - 86400);
  }

  void impostazioni(double budget, bool duro) const {
    Json prezzi = Json::object();
    for (const auto& [m, p] : kPrezzi) {
      prezzi[m] = {{"ingresso", p.ingresso},
                   {"uscita", p.uscita},
                   {"scrittura5m", p.scrittura5m},
                   {"scrittura1h", p.scrittura1h},
                   {"lettura", p.lettura}};
    }
    Json progetti = {{progetto, {{"guardia", true}, {"budget", budget}, {"budgetDuro", duro}}}};
    scrivi(dati() + "/config.json", Json{{"progetti", progetti}, {"prezzi", prezzi}}.dump());
  }

  std::string cartella(const std::string& lavoro) const {
    return casa() + "/.claude/projects/" + tesmo::Spesa::cartellaTrascrizioni(lavoro);
  }

  // One line as the host writes it; `conta` when the test's own sum should take it in.
  std::string riga(const std::string& id, const std::string& modello, const Uso& u, const std::string& cwd,
                   const std::string& quando, std::optional<double> costo = std::nullopt) const {
    Json j = {{"type", "assistant"},
              {"timestamp", quando},
              {"requestId", "req_" + id},
              {"sessionId", "s"},
              {"cwd", cwd},
              {"gitBranch", "x"},
              {"isSidechain", false},
              {"message",
               {{"id", "msg_" + id},
                {"model", modello},
                {"role", "assistant"},
                {"content", {{{"type", "text"}, {"text", "fatto"}}}},
                {"usage",
                 {{"input_tokens", u.ingresso},
                  {"output_tokens", u.uscita},
                  {"cache_creation_input_tokens", u.scrittura5m + u.scrittura1h},
                  {"cache_read_input_tokens", u.lettura},
                  {"cache_creation",
                   {{"ephemeral_5m_input_tokens", u.scrittura5m},
                    {"ephemeral_1h_input_tokens", u.scrittura1h}}}}}}},
              {"uuid", "u" + id}};
    if (costo) j["costUSD"] = *costo;
    return j.dump() + "\n";
  }

  static double costo(const std::string& modello, const Uso& u) {
    const auto& p = kPrezzi.at(modello);
    return (u.ingresso * p.ingresso + u.uscita * p.uscita + u.scrittura5m * p.scrittura5m +
            u.scrittura1h * p.scrittura1h + u.lettura * p.lettura) /
           1e6;
  }

  static void aggiungi(const std::string& file, const std::string& testo) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::app) << testo;
  }

  Uscita osserva() const { return lancia({TESMO_OSSERVA, "--una-volta", "--senza-coda"}, "", casa(), env()); }

  ProgettoRegistro voce() const {
    auto r = LetturaRegistro::decodifica(leggi(dati() + "/registro.json"));
    EXPECT_TRUE(r);
    return r ? r->progetti.at(progetto) : ProgettoRegistro{};
  }

  static double spesaDi(const ProgettoRegistro& p, const std::string& ramo) {
    for (const auto& s : p.sessioni) {
      if (s.ramo == ramo) return s.spesa;
    }
    return -1;
  }

  std::string progetto, uno, due, oggi, ieri;
};

TEST_F(Spesa, PerProgettoEPerRamoAlCentesimo) {
  impostazioni(0, false);
  auto t = oggi + "T10:00:00.000Z";
  Uso grande{1200, 500, 20000, 30000, 400000}, piccolo{10, 40, 0, 0, 900}, altro{300, 800, 1000, 0, 0};
  double attesiUno = 0, attesiDue = 0, attesiFuori = 0;
  // A response written three times, early copies with a placeholder output count; only the fullest counts.
  Uso segnaposto = grande;
  segnaposto.uscita = 1;
  auto s1 = cartella(uno) + "/s1.jsonl";
  aggiungi(s1, R"({"type":"user","message":{"role":"user","content":"fai qualcosa"}})"
               "\n");
  aggiungi(s1, riga("a", "modello-a", segnaposto, uno, t) + riga("a", "modello-a", segnaposto, uno, t) +
                   riga("a", "modello-a", grande, uno, t));
  attesiUno += costo("modello-a", grande);
  // Around midnight UTC: yesterday's last second stays out, today's first counts.
  aggiungi(s1, riga("ieri", "modello-a", grande, uno, ieri + "T23:59:59.900Z"));
  aggiungi(s1, riga("mezzanotte", "modello-b", piccolo, uno + "/sotto", oggi + "T00:00:00.100Z"));
  attesiUno += costo("modello-b", piccolo);
  // A model without a price is counted in tokens only; costUSD stands where no price is known.
  aggiungi(s1, riga("ignoto", "modello-x", piccolo, uno, t));
  aggiungi(s1, riga("vecchio", "modello-vecchio", piccolo, uno, t, 0.37));
  attesiUno += 0.37;
  // A subagent counts for its session, wherever it went.
  aggiungi(cartella(uno) + "/s1/subagents/agent-1.jsonl", riga("sub", "modello-b", altro, "/tmp", t));
  attesiUno += costo("modello-b", altro);
  // Another session, whose last line is still being written.
  auto s2 = cartella(due) + "/s2.jsonl";
  aggiungi(s2, riga("g", "modello-a", altro, due, t));
  attesiDue += costo("modello-a", altro);
  auto tronca = riga("h", "modello-b", grande, due, t);
  aggiungi(s2, tronca.substr(0, tronca.size() / 2));
  // The main checkout is the project's, no agent's.
  aggiungi(cartella(progetto) + "/s3.jsonl", riga("i", "modello-b", grande, progetto, t));
  attesiFuori += costo("modello-b", grande);

  auto u = osserva();
  ASSERT_EQ(u.stato, 0) << u.err;
  EXPECT_NE(u.out.find("modello senza prezzo: modello-x"), std::string::npos) << u.out;
  auto p = voce();
  auto centesimi = [](double d) { return std::llround(d * 100); };
  EXPECT_EQ(centesimi(spesaDi(p, "uno")), centesimi(attesiUno));
  EXPECT_EQ(centesimi(spesaDi(p, "due")), centesimi(attesiDue));
  EXPECT_EQ(centesimi(p.spesaOggi), centesimi(attesiUno + attesiDue + attesiFuori));
  EXPECT_NEAR(p.spesaOggi, attesiUno + attesiDue + attesiFuori, 1e-9);

  // The line finished: it counts from the next pass.
  aggiungi(s2, tronca.substr(tronca.size() / 2));
  attesiDue += costo("modello-b", grande);
  ASSERT_EQ(osserva().stato, 0);
  p = voce();
  EXPECT_EQ(centesimi(spesaDi(p, "due")), centesimi(attesiDue));
  EXPECT_EQ(centesimi(p.spesaOggi), centesimi(attesiUno + attesiDue + attesiFuori));

  auto stato = lancia({TESMO_PANNELLO, "stato"}, "", casa(), env());
  EXPECT_NE(stato.out.find("Spesa oggi (UTC): " + tesmo::dollari(p.spesaOggi) + ", nessun budget"),
            std::string::npos)
      << stato.out;
  EXPECT_NE(
      stato.out.find("Per ramo: due " + tesmo::dollari(attesiDue) + " · uno " + tesmo::dollari(attesiUno) +
                     " · fuori dai worktree " + tesmo::dollari(attesiFuori)),
      std::string::npos)
      << stato.out;
  EXPECT_NE(stato.out.find("Modelli: modello-b "), std::string::npos) << stato.out;  // the dearest first
  EXPECT_NE(stato.out.find("modello senza prezzo: modello-x (950 token)"), std::string::npos) << stato.out;
}

TEST_F(Spesa, IlBudgetSiFaSentireUnaVoltaAlGiornoEQuelloDuroFerma) {
  impostazioni(1.0, true);
  auto t = oggi + "T10:00:00.000Z";
  auto s1 = cartella(uno) + "/s1.jsonl";
  aggiungi(s1, riga("a", "modello-a", {1000, 10000, 0, 0, 0}, uno, t));  // $0.153
  ASSERT_EQ(osserva().stato, 0);
  auto modifica = Json{
      {"hook_event_name", "PreToolUse"},
      {"cwd", uno},
      {"tool_name", "Edit"},
      {"tool_input", {{"file_path", uno + "/a.txt"}}},
      {"session_id",
       "s1"}}.dump();
  EXPECT_EQ(tesmo({"hook"}, uno, modifica).out, "");

  aggiungi(s1, riga("b", "modello-a", {0, 100000, 0, 0, 0}, uno, t));  // $1.50 more
  auto u = osserva();
  ASSERT_EQ(u.stato, 0) << u.err;
  auto spesa = voce().spesaOggi;
  EXPECT_NE(u.out.find("Budget superato: progetto: oggi gli agenti hanno speso " + tesmo::dollari(spesa) +
                       ", il tetto è $1.00"),
            std::string::npos)
      << u.out;
  aggiungi(s1, riga("c", "modello-a", {0, 1000, 0, 0, 0}, uno, t));
  EXPECT_EQ(osserva().out.find("Budget superato"), std::string::npos);  // once a day

  // Past a hard budget edits and commands are refused, reading is not asked about.
  auto rifiuto = Json::parse(tesmo({"hook"}, uno, modifica).out);
  EXPECT_EQ(rifiuto["hookSpecificOutput"]["permissionDecision"], "deny");
  EXPECT_NE(rifiuto["hookSpecificOutput"]["permissionDecisionReason"].get<std::string>().find(
                "oltre il budget duro di $1.00 al giorno"),
            std::string::npos);
  auto comando = Json{
      {"hook_event_name", "PreToolUse"},
      {"cwd", uno},
      {"tool_name", "Bash"},
      {"tool_input", {{"command", "ls"}}},
      {"session_id",
       "s1"}}.dump();
  EXPECT_NE(tesmo({"hook"}, uno, comando).out.find("deny"), std::string::npos);
  auto lettura = Json{
      {"hook_event_name", "PreToolUse"},
      {"cwd", uno},
      {"tool_name", "Read"},
      {"tool_input", {{"file_path", uno + "/a.txt"}}},
      {"session_id",
       "s1"}}.dump();
  EXPECT_EQ(tesmo({"hook"}, uno, lettura).out, "");
  // Without the hard budget only the notice speaks.
  impostazioni(1.0, false);
  ASSERT_EQ(osserva().stato, 0);
  EXPECT_EQ(tesmo({"hook"}, uno, modifica).out, "");
}

}  // namespace
}  // namespace tesmo::prova

namespace tesmo::prova {
namespace {

TEST_F(Spesa, IlPannelloAccendeESpegneIlBudgetDuro) {
  auto accendi = [&](const std::vector<std::string>& opzioni) {
    std::vector<std::string> argv{TESMO_PANNELLO, "accendi", "--senza-guardia-git"};
    argv.insert(argv.end(), opzioni.begin(), opzioni.end());
    auto u = lancia(argv, "", progetto, env());
    EXPECT_EQ(u.stato, 0) << u.err;
    return Json::parse(leggi(dati() + "/config.json"))["progetti"][progetto];
  };
  auto duro = accendi({"--budget", "2", "--budget-duro"});
  EXPECT_EQ(duro["budget"], 2);
  EXPECT_EQ(duro["budgetDuro"], true);
  EXPECT_EQ(accendi({})["budgetDuro"], true);  // kept when not told
  EXPECT_FALSE(accendi({"--senza-budget-duro"}).contains("budgetDuro"));
  // The rules file has the last word, as for the budget itself.
  scrivi(progetto + "/tesmo.toml", "budget = 3\nbudgetDuro = true\n");
  ASSERT_EQ(osserva().stato, 0);
  auto p = voce();
  EXPECT_EQ(p.budget, 3);
  EXPECT_TRUE(p.budgetDuro);
}

}  // namespace
}  // namespace tesmo::prova
