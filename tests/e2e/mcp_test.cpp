#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/git.hpp"
#include "base/texto.hpp"
#include "scena.hpp"

// g++ says it has AddressSanitizer with __SANITIZE_ADDRESS__, clang++ through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CON_ASAN_DI_CLANG 1
#endif
#endif

namespace tesmo::prova {
namespace {

// Talks to a running `tesmo mcp` as a client does: writes requests, reads replies line by line.
class Cliente {
 public:
  Cliente(const std::string& cwd, const std::map<std::string, std::string>& env)
      : server_({.argomenti = {binario(), "mcp"}, .cartella = cwd, .ambiente = env, .senzaErrori = true}) {
    if (!server_.avviato()) std::abort();
  }
  void scrivi(const std::string& testo, int millisecondi = 30000) {
    ASSERT_TRUE(server_.scrivi(testo, millisecondi)) << "il server non legge più: " << std::strerror(errno);
  }
  // The most memory the server has held so far (VmHWM), in kB; -1 when unknown.
  long piccoMemoria() const {
    std::ifstream stato("/proc/" + std::to_string(server_.pid()) + "/status");
    std::string parola;
    while (stato >> parola) {
      if (parola == "VmHWM:") {
        long kb = -1;
        stato >> kb;
        return kb;
      }
    }
    return -1;
  }
  // The next line, or "<nessuna risposta>" when none arrives within the time limit.
  std::string riga(int millisecondi = 10000) { return server_.riga(millisecondi); }
  void chiudi() { server_.chiudiIngresso(); }
  int attendi() { return server_.attendi(); }

 private:
  Figlio server_;
};

class McpE2e : public Scena {
 protected:
  void SetUp() override {
    progetto = progettoSorvegliato();
    wt = worktree(progetto, "lavoro", "wt");
    auto p = progettoJson("progetto");
    p["sessioni"] = {sessioneJson("s1", "lavoro", wt),
                     sessioneJson("s2", "altro", radice / "x", "lavora", {"a.c"})};
    registro({{"aggiornato", adesso()}, {"progetti", {{progetto, p}}}});
  }
  std::string chiama(const std::string& nome, const Json& argomenti = Json::object(), int id = 1) {
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "tools/call"},
                {"params", {{"name", nome}, {"arguments", argomenti}}}}
               .dump() +
           "\n";
  }
  std::string progetto, wt;
};

TEST_F(McpE2e, RisposteRigaPerRigaSubitoInviate) {
  Cliente c(wt, env());
  c.scrivi(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})"
           "\n");
  auto init = Json::parse(c.riga());
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
  // A notification, then two requests and a blank line in one write.
  c.scrivi(
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n \t \n"
      "  {\"jsonrpc\":\"2.0\",\"id\":\"tre\",\"method\":\"tools/list\"}\n");
  EXPECT_EQ(c.riga(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  auto lista = Json::parse(c.riga());
  EXPECT_EQ(lista["id"], "tre");
  EXPECT_EQ(lista["result"]["tools"].size(), 6u);
  c.scrivi(chiama("tesmo_stato", Json::object(), 4));
  auto stato = c.riga();
  EXPECT_EQ(Json::parse(stato)["result"]["content"][0]["text"],
            "Progetto progetto, tronco main. Tu sei sul ramo lavoro.\naltro (al lavoro): a.c");
  c.scrivi(chiama("tesmo_file", {{"percorso", wt + "/a.c"}}, 5));
  EXPECT_EQ(Json::parse(c.riga())["result"]["content"][0]["text"],
            "a.c è toccato anche da: altro (al lavoro, 0 minuti fa). Guarda cosa hanno fatto: git diff "
            "main...altro -- "
            "\"a.c\"");
  // The registry is read again for every request.
  ::unlink((dati() + "/registro.json").c_str());
  c.scrivi(chiama("tesmo_stato", Json::object(), 6));
  EXPECT_EQ(
      Json::parse(c.riga())["result"]["content"][0]["text"],
      std::string("Tesmo non sta guardando questo progetto: è chiuso, oppure qui la guardia è spenta."));
  c.scrivi("non json\n");
  EXPECT_EQ(c.riga(),
            R"({"error":{"code":-32700,"message":"Messaggio non valido"},"id":null,"jsonrpc":"2.0"})");
  c.chiudi();
  EXPECT_EQ(c.riga(), "<fine>");
  EXPECT_EQ(c.attendi(), 0);
}

// A line longer than 16 MiB is answered as unreadable and dropped while it is read: the server never holds
// it, and goes on with the next line.
TEST_F(McpE2e, RigaTroppoLungaScartataSenzaTenerla) {
  const std::string nonValido =
      R"({"error":{"code":-32700,"message":"Messaggio non valido"},"id":null,"jsonrpc":"2.0"})";
  Cliente c(wt, env());
  c.scrivi(R"({"jsonrpc":"2.0","id":1,"method":"ping","x":")");
  const std::string mega(std::size_t{1} << 20, 'x');
  for (int i = 0; i < 100; ++i) c.scrivi(mega);
  c.scrivi(
      "\"}\n"
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
      "\n");
  EXPECT_EQ(c.riga(), nonValido);
  EXPECT_EQ(c.riga(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  auto picco = c.piccoMemoria();
  EXPECT_GT(picco, 0);
#if defined(__SANITIZE_ADDRESS__) || defined(CON_ASAN_DI_CLANG)
  constexpr long kMassimo =
      192 * 1024;  // the sanitizer's shadow memory comes on top; holding the line is 400+
#else
  constexpr long kMassimo = 64 * 1024;
#endif
  EXPECT_LT(picco, kMassimo) << "kB";
  // A request of exactly 16 MiB is read; one byte more is not.
  auto richiesta = [](int id, std::size_t lunghezza) {
    std::string r = R"({"id":)" + std::to_string(id) + R"(,"method":"ping")";
    return r + std::string(lunghezza - r.size() - 1, ' ') + "}\n";
  };
  c.scrivi(richiesta(3, std::size_t{16} << 20));
  EXPECT_EQ(c.riga(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
  c.scrivi(richiesta(4, (std::size_t{16} << 20) + 1));
  EXPECT_EQ(c.riga(), nonValido);
  // A last line without its line feed is still a line.
  c.scrivi(R"({"id":5,"method":"ping"})");
  c.chiudi();
  EXPECT_EQ(c.riga(), R"({"id":5,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(c.riga(), "<fine>");
  EXPECT_EQ(c.attendi(), 0);
}

// Requests with an id and no method, and tool arguments of another type, get their error; the server goes on.
TEST_F(McpE2e, RichiesteSbagliateHannoIlLoroErrore) {
  Cliente c(wt, env());
  c.scrivi(R"({"jsonrpc":"2.0","id":1})"
           "\n"
           R"({"jsonrpc":"2.0","id":"r","result":{}})"
           "\n");
  EXPECT_EQ(c.riga(), R"({"error":{"code":-32600,"message":"Richiesta non valida"},"id":1,"jsonrpc":"2.0"})");
  c.scrivi(chiama("tesmo_pronto", {{"nota", 5}}, 2));
  EXPECT_EQ(c.riga(),
            R"({"error":{"code":-32602,"message":"Argomento non valido: nota"},"id":2,"jsonrpc":"2.0"})");
  c.scrivi(chiama("tesmo_file", {{"percorso", {"a.c"}}}, 3));
  EXPECT_EQ(c.riga(),
            R"({"error":{"code":-32602,"message":"Argomento non valido: percorso"},"id":3,"jsonrpc":"2.0"})");
  c.scrivi(chiama("tesmo_prenota", {{"file", {1, 2}}}, 4));
  EXPECT_EQ(c.riga(),
            R"({"error":{"code":-32602,"message":"Argomento non valido: file"},"id":4,"jsonrpc":"2.0"})");
  EXPECT_FALSE(esiste(dati() + "/prenotazioni.json"));
  c.scrivi(R"({"jsonrpc":"2.0","id":5,"method":"ping"})"
           "\n");
  EXPECT_EQ(c.riga(), R"({"id":5,"jsonrpc":"2.0","result":{}})");
}

TEST_F(McpE2e, StrumentiCheAgisconoSulRepository) {
  commit(wt, "nuovo.txt", "x\n", casa());
  auto ingresso = chiama("tesmo_prenota", {{"file", {"src/"}}}, 1) +
                  chiama("tesmo_prenota", Json::object(), 2) + chiama("tesmo_libera", Json::object(), 3) +
                  chiama("tesmo_pronto", {{"nota", "fatto"}}, 4) +
                  chiama("tesmo_annulla", Json::object(), 5) + chiama("nessuno", Json::object(), 6);
  auto u = tesmo({"mcp"}, wt, ingresso);
  EXPECT_EQ(u.stato, 0);
  EXPECT_EQ(u.err, "");
  auto righe = dividi(u.out, '\n');
  ASSERT_EQ(righe.size(), 6u) << u.out;
  auto testo = [&](int i) { return Json::parse(righe[i])["result"]; };
  EXPECT_EQ(
      testo(0),
      (Json{{"content",
             {{{"type", "text"},
               {"text", "Tesmo: prenotati per lavoro: src/. Gli altri agenti non possono scriverli."}}}},
            {"isError", false}}));
  EXPECT_EQ(testo(1)["isError"], true);
  EXPECT_EQ(testo(1)["content"][0]["text"],
            "Tesmo: dimmi quali file. Esempio: tesmo prenota Sources/Ricerca.swift Docs/");
  EXPECT_EQ(testo(2)["content"][0]["text"], "Tesmo: i file di lavoro sono liberi.");
  EXPECT_EQ(testo(3)["content"][0]["text"],
            "Tesmo: lavoro è in coda. Lo unisco io nella raccolta appena tocca a lui.");
  EXPECT_EQ(testo(4)["content"][0]["text"], "Tesmo: lavoro non è più in coda.");
  EXPECT_EQ(Json::parse(righe[5])["error"]["code"], -32602);
}

}  // namespace
}  // namespace tesmo::prova
