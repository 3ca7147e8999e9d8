#include <sys/time.h>

#include "base/git.hpp"
#include "base/texto.hpp"
#include "scena.hpp"

namespace tesmo::prova {
namespace {

class HookE2e : public Scena {
 protected:
  void SetUp() override {
    progetto = radice / "p";
    wt = radice / "p-wt";
    scrivi(progetto + "/x", "");
    scrivi(wt + "/x", "");
    auto p = progettoJson("p");
    p["sessioni"] = {sessioneJson("s1", "mio", wt, "lavora", {"fatto.txt"}),
                     sessioneJson("s2", "altro", progetto, "fermo", {"src/comune.c"}, {}, 600)};
    p["prenotazioni"] = {{{"ramo", "altro"}, {"file", {"docs/"}}, {"quando", 1}}};
    p["riservati"] = {"make test"};
    p["cartelle"] = {wt};
    base = {{"aggiornato", adesso()}, {"progetti", {{progetto, p}}}};
    registro(base);
  }

  Uscita evento(const Json& e) const { return tesmo({"hook"}, casa(), e.dump()); }

  Json modifica(const std::string& file, const std::string& sessione = "s1") const {
    return {{"hook_event_name", "PreToolUse"},
            {"cwd", wt},
            {"tool_name", "Edit"},
            {"tool_input", {{"file_path", file}}},
            {"session_id", sessione}};
  }

  std::string progetto, wt;
  Json base;
};

TEST_F(HookE2e, RifiutaUnFilePrenotato) {
  auto u = evento(modifica(wt + "/docs/guida.md"));
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(u.err, "");
  EXPECT_EQ(
      Json::parse(u.out),
      (Json{
          {"hookSpecificOutput",
           {{"hookEventName", "PreToolUse"},
            {"permissionDecision", "deny"},
            {"permissionDecisionReason",
             "Tesmo: docs/guida.md è prenotato dal ramo altro. Lavora su altri file, oppure chiedi a chi usa "
             "Tesmo di liberarlo."}}}}));
  EXPECT_EQ(u.out.back(), '\n');
  EXPECT_EQ(u.out.find('\n'), u.out.size() - 1);
}

TEST_F(HookE2e, ContestoERiservatoConIlPercorsoDelloStrumento) {
  auto contesto = Json::parse(evento(modifica(wt + "/src/comune.c")).out);
  EXPECT_EQ(
      contesto["hookSpecificOutput"]["additionalContext"],
      "Tesmo: il file src/comune.c è già stato modificato dal ramo altro (fermo, 10 minuti fa). Prima di "
      "cambiarlo guarda cosa ha fatto: git diff main...altro -- \"src/comune.c\"");
  Json bash = {{"hook_event_name", "PreToolUse"},
               {"cwd", wt},
               {"tool_name", "Bash"},
               {"tool_input", {{"command", "make test -j2"}}}};
  EXPECT_EQ(
      Json::parse(evento(bash).out)["hookSpecificOutput"]["permissionDecisionReason"],
      "Tesmo: make test si lancia uno alla volta. Usa: " + eseguibileCitato() + " fai \"make test -j2\"");
}

TEST_F(HookE2e, StopUnaVoltaSolaPerSessione) {
  Json stop = {{"hook_event_name", "Stop"}, {"cwd", wt}, {"session_id", "s1"}};
  auto primo = evento(stop);
  EXPECT_EQ(Json::parse(primo.out),
            (Json{{"decision", "block"},
                  {"reason", "Tesmo: hai commit non ancora dichiarati su mio. Se hai finito lancia " +
                                 eseguibileCitato() + " pronto \"cosa hai fatto\", altrimenti prosegui."}}));
  EXPECT_EQ(evento(stop).out, "");
  auto promemoria = Json::parse(leggi(dati() + "/promemoria.json"));
  EXPECT_TRUE(promemoria.contains("s1"));
  // Without a session id the folder is the key.
  Json senzaId = {{"hook_event_name", "Stop"}, {"cwd", wt}};
  EXPECT_NE(evento(senzaId).out, "");
  EXPECT_EQ(evento(senzaId).out, "");
  EXPECT_TRUE(Json::parse(leggi(dati() + "/promemoria.json")).contains(wt));
}

TEST_F(HookE2e, PromemoriaDaSistemareUnaVoltaPerTesto) {
  auto r = base;
  auto& mia = r["progetti"][progetto]["sessioni"][0];
  mia["stato"] = "daSistemare";
  mia["scontro"] = {{"con", "altro"}, {"file", {"a.c"}}};
  registro(r);
  auto primo = evento(modifica(wt + "/libero.txt"));
  auto testo =
      "Tesmo: il tuo ramo mio non si unisce. Si scontra con altro su: a.c. Aggiornati con git merge "
      "tesmo/raccolta, sistema i conflitti, salva e rilancia " +
      eseguibileCitato() + " pronto.";
  EXPECT_EQ(Json::parse(primo.out)["hookSpecificOutput"]["additionalContext"], testo);
  EXPECT_EQ(evento(modifica(wt + "/libero.txt")).out, "");
  EXPECT_NE(evento(modifica(wt + "/libero.txt", "s9")).out, "");  // another session is told too
  mia["scontro"]["file"] = {"b.c"};
  registro(r);
  EXPECT_NE(evento(modifica(wt + "/libero.txt")).out, "");  // another clash, another text
  auto chiave = "sistemare:s1:" + std::to_string(impronta(testo));
  EXPECT_TRUE(Json::parse(leggi(dati() + "/promemoria.json")).contains(chiave));
}

TEST_F(HookE2e, Silenzio) {
  const std::string bash = Json{{"hook_event_name", "PreToolUse"},
                                {"cwd", wt},
                                {"tool_name", "Bash"},
                                {"tool_input", {{"command", "git push"}}}}
                               .dump();
  EXPECT_NE(tesmo({"hook"}, casa(), bash).out, "");
  for (const char* ingresso : {"", "null", "[]", "{", R"({"hook_event_name":"PreToolUse"})", "\xFF\xFE"}) {
    auto u = tesmo({"hook"}, casa(), ingresso);
    EXPECT_EQ(u.stato, 0) << ingresso;
    EXPECT_EQ(u.out, "") << ingresso;
    EXPECT_EQ(u.err, "") << ingresso;
  }
  auto vecchio = base;
  vecchio["aggiornato"] = adesso() - 200;
  registro(vecchio);
  EXPECT_EQ(tesmo({"hook"}, casa(), bash).out, "");
  scrivi(dati() + "/registro.json", "{\"aggiornato\":1}");
  EXPECT_EQ(tesmo({"hook"}, casa(), bash).out, "");
  ::unlink((dati() + "/registro.json").c_str());
  auto u = tesmo({"hook"}, casa(), bash);
  EXPECT_EQ(u.out + u.err, "");
  EXPECT_EQ(u.stato, 0);
}

TEST_F(HookE2e, InizioSessione) {
  Json inizio = {{"hook_event_name", "SessionStart"}, {"cwd", wt + "/x"}, {"session_id", "s1"}};
  auto risposta = Json::parse(evento(inizio).out);
  EXPECT_EQ(risposta["hookSpecificOutput"]["hookEventName"], "SessionStart");
  EXPECT_EQ(
      risposta["hookSpecificOutput"]["additionalContext"],
      "Tesmo tiene d'occhio questo progetto. Non unire e non fare push: quando hai finito e salvato tutto, "
      "lancia " +
          eseguibileCitato() + " pronto \"cosa hai fatto\".\naltro (fermo): src/comune.c");
}

}  // namespace
}  // namespace tesmo::prova
