#include "mcp/mcp.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "registri.hpp"

namespace tesmo {
namespace {

constexpr double kOra = 7000;

using prova::sessione;

Registro registro() {
  ProgettoRegistro p;
  p.nome = "p";
  p.tronco = "main";
  p.guardia = true;
  std::vector<std::string> quindici;
  for (char c = 'a'; c < 'a' + 15; ++c) quindici.push_back(std::string(1, c) + ".txt");
  p.sessioni = {sessione("mio", "/w/p/wt", StatoSessione::lavora, {"m.txt"}),
                sessione("mio", "/w/altrove", StatoSessione::lavora, {"z.txt"}),
                sessione("molti", "/w/molti", StatoSessione::fermo, quindici, {"a.txt"}, 119),
                sessione("molti", "/w/molti2", StatoSessione::lavora, {"q.txt"}),
                sessione("vuoto", "/w/vuoto", StatoSessione::inCoda, {}),
                sessione("unito", "/w/unito", StatoSessione::unito, {"src/x.txt"}),
                sessione("sporco", "/w/sporco", StatoSessione::daSistemare, {}, {"src/x.txt"}, 59)};
  p.previsti = {
      {{"mio", "molti"}, {"altro.txt"}}, {{"mio"}, {"b.txt"}}, {{"mio", "molti"}, {"b.txt", "a.txt"}}};
  p.coda = {"vuoto", "vuoto"};
  p.raccolta = {"unito"};
  p.semaforo = Lanterna{"molti", "npm test", 1, 2};
  Registro r;
  r.aggiornato = kOra;
  r.progetti["/w/p"] = p;
  return r;
}

TEST(Mcp, StatoAssente) {
  auto r = registro();
  const std::string assente(MCP::assente);
  EXPECT_EQ(MCP::stato("/w/p", std::nullopt, kOra), assente);
  EXPECT_EQ(MCP::stato("/w/p", r, kOra + 121), assente);
  EXPECT_NE(MCP::stato("/w/p", r, kOra + 120), assente);
  EXPECT_NE(MCP::stato("/w/p", r, kOra - 1e6), assente);  // a registry from the future counts as fresh
  EXPECT_EQ(MCP::stato("/w/pippo", r, kOra), assente);
  r.progetti["/w/p"].guardia = false;
  EXPECT_EQ(MCP::stato("/w/p", r, kOra), assente);
}

TEST(Mcp, StatoCompleto) {
  EXPECT_EQ(
      MCP::stato("/w/p/wt/sub", registro(), kOra),
      "Progetto p, tronco main. Tu sei sul ramo mio.\n"
      "molti (fermo): a.txt, b.txt, c.txt, d.txt, e.txt, f.txt, g.txt, h.txt, i.txt, j.txt, k.txt, l.txt e "
      "altri 3\n"
      "vuoto (in coda): nessun file ancora\n"
      "unito (unito nella raccolta): src/x.txt\n"
      "sporco (da sistemare): src/x.txt\n"
      "Oggi non si unirebbero: mio e molti su altro.txt\n"
      "Oggi non si unirebbero: mio su b.txt\n"
      "Oggi non si unirebbero: mio e molti su b.txt, a.txt\n"
      "In coda: vuoto, vuoto\n"
      "Già nella raccolta: unito\n"
      "molti sta eseguendo npm test: gli altri comandi riservati aspettano.");
}

TEST(Mcp, StatoDaSoloESenzaSessione) {
  auto r = registro();
  auto& p = r.progetti["/w/p"];
  p.sessioni.resize(2);
  p.previsti.clear();
  p.coda.clear();
  p.raccolta.clear();
  p.semaforo.reset();
  EXPECT_EQ(MCP::stato("/w/p/wt", r, kOra),
            "Progetto p, tronco main. Tu sei sul ramo mio.\nNessun altro agente al lavoro.");
  EXPECT_EQ(MCP::stato("/w/p", r, kOra), "Progetto p, tronco main.\nmio (al lavoro): m.txt");
}

TEST(Mcp, StatoDelMioRamo) {
  auto r = registro();
  auto& p = r.progetti["/w/p"];
  auto ultima = [&] {
    auto testo = MCP::stato("/w/p/wt", r, kOra);
    return testo.substr(testo.rfind('\n') + 1);
  };
  p.coda = {"altro", "mio"};
  EXPECT_EQ(ultima(), "Il tuo ramo mio è in coda: 2° di 2.");
  p.coda = {"mio"};
  p.semaforo = Lanterna{"tesmo/raccolta", "make test", kOra - 42, 9};
  EXPECT_EQ(ultima(), "Il tuo ramo mio è in verifica da 42 s.");
  p.coda.clear();
  p.raccolta = {"mio"};
  EXPECT_EQ(ultima(), "Il tuo ramo mio è nella raccolta: aspetta che il tronco la prenda.");
  p.sessioni[0].stato = StatoSessione::daSistemare;
  p.sessioni[0].scontro = Scontro{"", {}};
  EXPECT_EQ(ultima(), "Il tuo ramo mio è da sistemare: non supera la verifica dopo l'unione.");
}

TEST(Mcp, File) {
  auto r = registro();
  EXPECT_EQ(
      MCP::file("/w/p/wt/src/x.txt", "/w/p/wt", r, kOra),
      "src/x.txt è toccato anche da: sporco (da sistemare, 0 minuti fa). Guarda cosa hanno fatto: git diff "
      "main...sporco -- \"src/x.txt\"");
  EXPECT_EQ(MCP::file("b.txt", "/w/p/wt", r, kOra),
            "b.txt è toccato anche da: molti (fermo, 1 minuti fa). Guarda cosa hanno fatto: git diff "
            "main...molti -- "
            "\"b.txt\"");  // the entry naming only the own branch ends the search
  EXPECT_EQ(MCP::file("a.txt", "/w/p/wt", r, kOra),
            "a.txt è toccato anche da: molti (fermo, 1 minuti fa). Guarda cosa hanno fatto: git diff "
            "main...molti -- "
            "\"a.txt\"\nAttenzione: oggi il tuo ramo e molti su questo file non si unirebbero.");
  EXPECT_EQ(MCP::file("altro.txt", "/w/p/wt", r, kOra), "Nessun altro ramo tocca altro.txt.");
  EXPECT_EQ(MCP::file("z.txt", "/w/p/wt", r, kOra), "Nessun altro ramo tocca z.txt.");
  EXPECT_EQ(MCP::file("/w/p/wt", "/w/p/wt", r, kOra), "Nessun altro ramo tocca /w/p/wt.");
  EXPECT_EQ(MCP::file("", "/w/p/wt", r, kOra), "Nessun altro ramo tocca .");
  EXPECT_EQ(MCP::file("x", "/w/zz", r, kOra), MCP::assente);
}

TEST(Mcp, FileSenzaPrevistoSoloMio) {
  auto r = registro();
  auto& p = r.progetti["/w/p"];
  p.previsti = {{{"mio", "mio"}, {"b.txt"}}, {{"mio", "molti"}, {"b.txt"}}};
  EXPECT_EQ(MCP::file("b.txt", "/w/p/wt", r, kOra),
            "b.txt è toccato anche da: molti (fermo, 1 minuti fa). Guarda cosa hanno fatto: git diff "
            "main...molti -- "
            "\"b.txt\"");
}

Uscita prontoFinto(const std::string& nota, bool annulla) { return {annulla ? 0 : 1, "pronto:" + nota}; }
Uscita prenotaFinto(const std::optional<std::vector<std::string>>& file) {
  if (!file) return {0, "libera"};
  return {file->empty() ? 1 : 0, "prenota:" + std::to_string(file->size())};
}

std::optional<std::string> chiedi(std::string_view riga, const OperazionePrenota& prenota = prenotaFinto) {
  return MCP::rispondi(riga, "/w/p/wt", registro(), kOra, prontoFinto, prenota);
}

TEST(Mcp, Protocollo) {
  EXPECT_EQ(chiedi(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(chiedi("[1]"),
            R"({"error":{"code":-32700,"message":"Messaggio non valido"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(chiedi("{"),
            R"({"error":{"code":-32700,"message":"Messaggio non valido"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(chiedi(R"({"method":"notifications/initialized"})"), std::nullopt);
  EXPECT_EQ(chiedi(R"({"id":null,"method":"ping"})"), std::nullopt);
  EXPECT_EQ(chiedi(R"({"id":"a","method":"notifications/initialized"})"),
            R"({"error":{"code":-32601,"message":"Metodo sconosciuto"},"id":"a","jsonrpc":"2.0"})");
  EXPECT_EQ(chiedi(R"({"id":2,"method":"tools/call","params":{"name":"nessuno"}})"),
            R"({"error":{"code":-32602,"message":"Strumento sconosciuto"},"id":2,"jsonrpc":"2.0"})");
  auto init = Json::parse(*chiedi(R"({"id":3,"method":"initialize"})"));
  EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(init["result"]["serverInfo"], (Json{{"name", "tesmo"}, {"version", TESMO_VERSIONE}}));
  EXPECT_EQ(init["result"]["capabilities"], (Json{{"tools", Json::object()}}));
  // A version this server speaks comes back as asked; any other gets the newest it speaks.
  for (auto [chiesta, data] : {std::pair{"2024-11-05", "2024-11-05"},
                               {"2025-03-26", "2025-03-26"},
                               {"2025-06-18", "2025-06-18"},
                               {"2099-01-01", "2025-11-25"},
                               {"garbage", "2025-11-25"}}) {
    auto r = Json::parse(*chiedi(
        std::string(R"({"id":4,"method":"initialize","params":{"protocolVersion":")") + chiesta + "\"}}"));
    EXPECT_EQ(r["result"]["protocolVersion"], data) << chiesta;
  }
}

// A lone surrogate escape, as a JavaScript client writes one, reads as U+FFFD: the request is answered.
TEST(Mcp, SurrogatiSoli) {
  EXPECT_EQ(chiedi(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":"\ud800"}})"),
            R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(chiedi(R"({"id":"a\udc00","method":"ping"})"),
            "{\"id\":\"a\xEF\xBF\xBD\",\"jsonrpc\":\"2.0\",\"result\":{}}");
  auto file = Json::parse(*chiedi(
      R"({"id":2,"method":"tools/call","params":{"name":"tesmo_file","arguments":{"percorso":"m.txt\ud800"}}})"));
  EXPECT_EQ(file["result"]["isError"], false);
}

TEST(Mcp, RisposteDelClienteEIdComeScritti) {
  // A response sent by the client is never answered.
  EXPECT_EQ(chiedi(R"({"jsonrpc":"2.0","id":7,"result":{}})"), std::nullopt);
  EXPECT_EQ(chiedi(R"({"jsonrpc":"2.0","id":7,"error":{"code":1,"message":"x"}})"), std::nullopt);
  // The id comes back exactly as written, however the parser would widen it.
  for (const char* id : {"18446744073709551616", "1.50", "-0", "2.0", "1e2", "-9223372036854775809"}) {
    EXPECT_EQ(chiedi(std::string(R"({"id":)") + id + R"(,"method":"ping"})"),
              std::string(R"({"id":)") + id + R"(,"jsonrpc":"2.0","result":{}})");
  }
  EXPECT_EQ(chiedi(R"({"id":1,"id":2.0,"method":"ping"})"), R"({"id":2.0,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(chiedi(std::string(R"({"id":1,"method":"ping"})") + '\0' + "x"),
            R"({"error":{"code":-32700,"message":"Messaggio non valido"},"id":null,"jsonrpc":"2.0"})");
}

TEST(Mcp, Strumenti) {
  auto lista = Json::parse(*chiedi(R"({"id":1,"method":"tools/list"})"))["result"]["tools"];
  ASSERT_EQ(lista.size(), 6u);
  EXPECT_EQ(lista[0]["name"], "tesmo_stato");
  EXPECT_EQ(lista[5]["name"], "tesmo_annulla");
  for (int i : {0, 4, 5}) {
    EXPECT_EQ(lista[i]["inputSchema"], (Json{{"type", "object"}, {"properties", Json::object()}}));
  }
  EXPECT_EQ(lista[3]["inputSchema"]["required"], (Json{"file"}));
  auto testo = [&](const char* riga) { return Json::parse(*chiedi(riga))["result"]; };
  EXPECT_EQ(
      testo(R"({"id":1,"method":"tools/call","params":{"name":"tesmo_pronto","arguments":{"nota":"n"}}})"),
      (Json{{"content", {{{"type", "text"}, {"text", "pronto:n"}}}}, {"isError", true}}));
  EXPECT_EQ(
      testo(R"({"id":1,"method":"tools/call","params":{"name":"tesmo_pronto","arguments":{"nota":null}}})")
          ["content"][0]["text"],
      "pronto:");
  EXPECT_EQ(testo(R"({"id":1,"method":"tools/call","params":{"name":"tesmo_annulla"}})")["isError"], false);
  EXPECT_EQ(testo(R"({"id":1,"method":"tools/call","params":{"name":"tesmo_prenota"}})")["isError"], true);
  EXPECT_EQ(
      testo(
          R"({"id":1,"method":"tools/call","params":{"name":"tesmo_prenota","arguments":{"file":["a","b"]}}})")
          ["content"][0]["text"],
      "prenota:2");
  EXPECT_EQ(testo(R"({"id":1,"method":"tools/call","params":{"name":"tesmo_libera"}})")["content"][0]["text"],
            "libera");
  auto senzaPrenota =
      Json::parse(*chiedi(R"({"id":1,"method":"tools/call","params":{"name":"tesmo_libera"}})", {}));
  EXPECT_EQ(senzaPrenota["result"]["content"][0]["text"], "Non disponibile.");
  auto stato = *chiedi(R"({"id":1,"method":"tools/call","params":{"name":"tesmo_stato"}})");
  EXPECT_EQ(stato.find('\n'), std::string::npos);
  EXPECT_NE(stato.find("\\n"), std::string::npos);
  EXPECT_NE(stato.find("Già nella raccolta"), std::string::npos);  // raw UTF-8, not \u escapes
}

// Requests the server cannot act on: each gets the protocol's error with its id, never a guess.
TEST(Mcp, RichiesteRifiutate) {
  struct Caso {
    const char* nome = "";
    std::string riga{};
    std::optional<std::string> atteso{};  // nothing: no reply
  };
  auto err = [](const char* id, int codice, const char* messaggio) {
    return std::string(R"({"error":{"code":)") + std::to_string(codice) + R"(,"message":")" + messaggio +
           R"("},"id":)" + id + R"(,"jsonrpc":"2.0"})";
  };
  auto chiama = [](const char* argomenti) {
    return std::string(R"({"id":9,"method":"tools/call","params":)") + argomenti + "}";
  };
  const std::vector<Caso> kCasi = {
      {.nome = "id senza metodo", .riga = R"({"id":5})", .atteso = err("5", -32600, "Richiesta non valida")},
      {.nome = "id senza metodo, con params",
       .riga = R"({"jsonrpc":"2.0","id":"x","params":{}})",
       .atteso = err("\"x\"", -32600, "Richiesta non valida")},
      {.nome = "id largo senza metodo",
       .riga = R"({"id":1e2})",
       .atteso = err("1e2", -32600, "Richiesta non valida")},
      {.nome = "risposta del cliente", .riga = R"({"id":5,"result":null})"},
      {.nome = "notifica senza metodo", .riga = R"({"params":{}})"},
      {.nome = "metodo di un altro tipo",
       .riga = R"({"id":5,"method":3})",
       .atteso = err("5", -32601, "Metodo sconosciuto")},
      {.nome = "nota numero",
       .riga = chiama(R"({"name":"tesmo_pronto","arguments":{"nota":5}})"),
       .atteso = err("9", -32602, "Argomento non valido: nota")},
      {.nome = "percorso lista",
       .riga = chiama(R"({"name":"tesmo_file","arguments":{"percorso":["a"]}})"),
       .atteso = err("9", -32602, "Argomento non valido: percorso")},
      {.nome = "file testo",
       .riga = chiama(R"({"name":"tesmo_prenota","arguments":{"file":"a.c"}})"),
       .atteso = err("9", -32602, "Argomento non valido: file")},
      {.nome = "file lista di numeri",
       .riga = chiama(R"({"name":"tesmo_prenota","arguments":{"file":["a.c",1]}})"),
       .atteso = err("9", -32602, "Argomento non valido: file")},
      {.nome = "argomenti lista",
       .riga = chiama(R"({"name":"tesmo_pronto","arguments":["nota"]})"),
       .atteso = err("9", -32602, "Argomento non valido: arguments")},
      {.nome = "strumento sconosciuto con argomenti sbagliati",
       .riga = chiama(R"({"name":"nessuno","arguments":5})"),
       .atteso = err("9", -32602, "Strumento sconosciuto")},
  };
  for (const auto& caso : kCasi) EXPECT_EQ(chiedi(caso.riga), caso.atteso) << caso.nome;
}

TEST(Mcp, GestoreCheLanciaRispondeErroreInterno) {
  OperazionePronto lancia = [](const std::string&, bool) -> Uscita { throw std::runtime_error("guasto"); };
  OperazionePronto lanciaAltro = [](const std::string&, bool) -> Uscita { throw 7; };
  OperazionePrenota prenotaLancia = [](const auto&) -> Uscita { throw std::bad_alloc(); };
  const std::string attesa =
      R"({"error":{"code":-32603,"message":"Errore interno"},"id":"p","jsonrpc":"2.0"})";
  const std::string pronto = R"({"id":"p","method":"tools/call","params":{"name":"tesmo_pronto"}})";
  EXPECT_EQ(MCP::rispondi(pronto, "/w/p/wt", registro(), kOra, lancia, prenotaFinto), attesa);
  EXPECT_EQ(MCP::rispondi(pronto, "/w/p/wt", registro(), kOra, lanciaAltro, prenotaFinto), attesa);
  EXPECT_EQ(MCP::rispondi(R"({"id":"p","method":"tools/call","params":{"name":"tesmo_libera"}})", "/w/p/wt",
                          registro(), kOra, prontoFinto, prenotaLancia),
            attesa);
  // A notification is still never answered, whatever it would have done.
  EXPECT_EQ(MCP::rispondi(R"({"method":"tools/call","params":{"name":"tesmo_pronto"}})", "/w/p/wt",
                          registro(), kOra, lancia, prenotaFinto),
            std::nullopt);
}

}  // namespace
}  // namespace tesmo

namespace tesmo {
namespace {

TEST(Mcp, RicordiDellaStessaIstantanea) {
  // Remembered answers are the ones computed afresh; a stale snapshot is never answered from them.
  auto r = std::optional<Registro>(registro());
  Ricordi ricordi;
  auto chiedi = [&](std::string_view riga, double ora) {
    return *MCP::rispondi(riga, "/w/p/wt", r, ora, prontoFinto, prenotaFinto, &ricordi);
  };
  const std::string stato = R"({"id":1,"method":"tools/call","params":{"name":"tesmo_stato"}})";
  const std::string file =
      R"({"id":2,"method":"tools/call","params":{"name":"tesmo_file","arguments":{"percorso":"src/x.txt"}}})";
  for (int volta = 0; volta < 2; ++volta) {
    EXPECT_EQ(chiedi(stato, kOra), *MCP::rispondi(stato, "/w/p/wt", r, kOra, prontoFinto, prenotaFinto));
    EXPECT_EQ(chiedi(file, kOra), *MCP::rispondi(file, "/w/p/wt", r, kOra, prontoFinto, prenotaFinto));
  }
  EXPECT_TRUE(ricordi.stato);
  EXPECT_EQ(ricordi.file.size(), 1u);
  EXPECT_NE(chiedi(stato, kOra + 121).find(std::string(MCP::assente).substr(0, 20)), std::string::npos);
}

}  // namespace
}  // namespace tesmo
