#include "mcp/mcp.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/dove.hpp"
#include "base/file.hpp"
#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "ready/pronti.hpp"
#include "registry/freschezza.hpp"
#include "registry/lettore.hpp"
#include "registry/luogo.hpp"
#include "registry/parole.hpp"
#include "reservations/prenotazioni.hpp"
#include "team/prenota.hpp"

namespace tesmo::MCP {

namespace {

std::string json(const Json& risposta) {
  try {
    return compatto(risposta);
  } catch (const Json::exception&) {
    return "{}";
  }
}

Json errore(const Json& id, int codice, const std::string& messaggio) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", codice}, {"message", messaggio}}}};
}

// The reply to a line that is no message.
std::string nonValido() { return json(errore(nullptr, -32700, "Messaggio non valido")); }

Json ok(Json risultato, const Json& id) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(risultato)}};
}

Json testo(const std::string& contenuto, bool eErrore) {
  return {{"content", Json::array({{{"type", "text"}, {"text", contenuto}}})}, {"isError", eErrore}};
}

const Json& oggettoO(const Json* valore) {
  static const Json vuoto = Json::object();
  return (valore != nullptr && valore->is_object()) ? *valore : vuoto;
}

struct Contesto {
  const std::string& cwd;
  const std::optional<Registro>& registro;
  double ora;
  const OperazionePronto& pronto;
  const OperazionePrenota& prenota;
  Ricordi* ricordi;
};

// The text computed once per snapshot while it is fresh (a stale one answers without the snapshot anyway).
template <typename Calcola>
std::string ricordato(const Contesto& c, std::optional<std::string>& posto, Calcola calcola) {
  bool fresco =
      c.registro && Freschezza::fresco(c.registro->aggiornato, c.ora, Freschezza::Futuro::qualsiasi);
  if (c.ricordi == nullptr || !fresco) return calcola();
  if (!posto) posto = calcola();
  return *posto;
}

// A tool call's arguments that do not have the type the catalogue gives them (a missing one, or null, takes
// its default): refused rather than read as something the agent did not ask for.
struct ArgomentoSbagliato {
  std::string nome;
};

// The argument as a string; its default when missing.
std::string testoDi(const Json& argomenti, const std::string& nome) {
  const auto* valore = membro(argomenti, nome);
  if (valore == nullptr || valore->is_null()) return "";
  if (!valore->is_string()) throw ArgomentoSbagliato{nome};
  return valore->get<std::string>();
}

// The argument as a list of strings; an empty list when missing.
std::vector<std::string> testiDi(const Json& argomenti, const std::string& nome) {
  const auto* valore = membro(argomenti, nome);
  if (valore == nullptr || valore->is_null()) return {};
  auto elenco = stringhe(*valore);
  if (!elenco) throw ArgomentoSbagliato{nome};
  return std::move(*elenco);
}

const Json& argomentiDi(const Json& parametri) {
  const auto* argomenti = membro(parametri, "arguments");
  if (argomenti != nullptr && !argomenti->is_null() && !argomenti->is_object())
    throw ArgomentoSbagliato{"arguments"};
  return oggettoO(argomenti);
}

std::optional<Json> chiamaStrumento(const Json& parametri, const Contesto& c) {
  auto nome = stringa(parametri, "name").value_or("");
  // Read by the tools that take arguments, so an unknown tool is told as such whatever it was given.
  auto argomenti = [&]() -> const Json& { return argomentiDi(parametri); };
  auto daEsito = [](const Uscita& esito) { return testo(esito.testo, esito.stato != 0); };
  if (nome == "tesmo_stato") {
    std::optional<std::string> nessuno;
    auto& posto = c.ricordi ? c.ricordi->stato : nessuno;
    return testo(ricordato(c, posto, [&] { return stato(c.cwd, c.registro, c.ora); }), false);
  }
  if (nome == "tesmo_file") {
    auto percorso = testoDi(argomenti(), "percorso");
    std::optional<std::string> posto;
    if (c.ricordi) {
      if (auto it = c.ricordi->file.find(percorso); it != c.ricordi->file.end()) posto = it->second;
    }
    auto risposta = ricordato(c, posto, [&] { return file(percorso, c.cwd, c.registro, c.ora); });
    if (c.ricordi && c.ricordi->file.size() < 4096) c.ricordi->file.emplace(percorso, risposta);
    return testo(risposta, false);
  }
  if (nome == "tesmo_pronto") return daEsito(c.pronto(testoDi(argomenti(), "nota"), false));
  if (nome == "tesmo_prenota" || nome == "tesmo_libera") {
    if (!c.prenota) return testo("Non disponibile.", true);
    if (nome == "tesmo_libera") return daEsito(c.prenota(std::nullopt));
    return daEsito(c.prenota(testiDi(argomenti(), "file")));
  }
  if (nome == "tesmo_annulla") return daEsito(c.pronto("", true));
  return std::nullopt;
}

// The protocol's revisions this server speaks, oldest first.
constexpr const char* kVersioni[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

// The version asked for when this server speaks it; otherwise the newest it speaks, as the protocol wants
// (a version it does not know, echoed back, makes the client fail).
std::string versioneProtocollo(const Json& parametri) {
  auto chiesta = stringa(parametri, "protocolVersion");
  if (!chiesta) return kVersioni[0];
  for (const auto* v : kVersioni) {
    if (*chiesta == v) return v;
  }
  return std::end(kVersioni)[-1];
}

Json inizializza(const Json& parametri) {
  return {
      {"protocolVersion", versioneProtocollo(parametri)},
      {"capabilities", {{"tools", Json::object()}}},
      {"serverInfo", {{"name", "tesmo"}, {"version", versione}}},
      {"instructions",
       "Tesmo coordina più agenti sullo stesso progetto Git. Prima di modificare un file condiviso chiedi "
       "tesmo_file. Non unire e non fare push: a lavoro finito e salvato chiama tesmo_pronto."}};
}

// The reply to a request (a message with an id).
Json rispostaA(const Json& messaggio, const Json& id, const std::string& cwd,
               const std::optional<Registro>& registro, double ora, const OperazionePronto& pronto,
               const OperazionePrenota& prenota, Ricordi* ricordi) {
  const auto& parametri = oggettoO(membro(messaggio, "params"));
  auto metodo = stringa(messaggio, "method").value_or("");
  if (metodo == "initialize") return ok(inizializza(parametri), id);
  if (metodo == "ping") return ok(Json::object(), id);
  if (metodo == "tools/list") return ok({{"tools", strumenti()}}, id);
  if (metodo == "tools/call") {
    std::optional<Json> risultato;
    try {
      risultato = chiamaStrumento(parametri, Contesto{cwd, registro, ora, pronto, prenota, ricordi});
    } catch (const ArgomentoSbagliato& sbagliato) {
      return errore(id, -32602, "Argomento non valido: " + sbagliato.nome);
    }
    if (!risultato) return errore(id, -32602, "Strumento sconosciuto");
    return ok(std::move(*risultato), id);
  }
  return errore(id, -32601, "Metodo sconosciuto");
}

// The text of the message's "id" exactly as written (the last one, as the parser keeps it).
std::optional<std::string_view> idScritto(std::string_view riga) {
  std::optional<std::string_view> id;
  try {
    LettoreJson lettore(riga);
    lettore.oggetto([&](const std::string& chiave) {
      lettore.prossimo();
      auto inizio = lettore.posizione();
      lettore.salta();
      if (chiave == "id") id = riga.substr(inizio, lettore.posizione() - inizio);
    });
  } catch (const ErroreSintassi&) {
    return std::nullopt;
  }
  return id;
}

// The reply, its "id" written back as the request wrote it: a number the parser widened (beyond 64 bits,
// or with a fraction or exponent) is echoed unchanged.
std::string conId(Json risposta, const Json& id, std::string_view riga) {
  if (!id.is_number()) return json(risposta);
  auto scritto = idScritto(riga);
  if (!scritto || *scritto == id.dump()) return json(risposta);
  risposta["id"] = "\x01tesmo-id\x01";
  auto testo = json(risposta);
  constexpr std::string_view kScritto = "\"id\":\"\\u0001tesmo-id\\u0001\"";  // as the placeholder is written
  auto dove = testo.find(kScritto);
  if (dove == std::string::npos) return json(risposta);
  return testo.replace(dove + 5, kScritto.size() - 5, *scritto);
}

}  // namespace

std::optional<std::string> rispondi(std::string_view riga, const std::string& cwd,
                                    const std::optional<Registro>& registro, double ora,
                                    const OperazionePronto& pronto, const OperazionePrenota& prenota,
                                    Ricordi* ricordi) {
  auto messaggio = analizza(riga);
  if (!messaggio || !messaggio->is_object()) return nonValido();
  const auto* id = membro(*messaggio, "id");
  if (id == nullptr || id->is_null()) return std::nullopt;
  if (membro(*messaggio, "method") == nullptr) {
    // A response from the client (to nothing this server asks) is never answered; anything else with an id
    // and no method is no request.
    if (membro(*messaggio, "result") || membro(*messaggio, "error")) return std::nullopt;
    return conId(errore(*id, -32600, "Richiesta non valida"), *id, riga);
  }
  Json risposta;
  try {
    risposta = rispostaA(*messaggio, *id, cwd, registro, ora, pronto, prenota, ricordi);
  } catch (...) {
    // Every request gets an answer, whatever its handler threw.
    risposta = errore(*id, -32603, "Errore interno");
  }
  return conId(std::move(risposta), *id, riga);
}

namespace {

// The snapshot decoded for the last request, with the identity of the file it came from. The writer replaces
// the file whole (a new inode), so an unchanged identity of a still file means unchanged content: reusing it
// answers exactly as reading afresh, and staleness still counts from its own `aggiornato` at every request.
class Istantanea {
 public:
  const std::optional<Registro>& per(const std::string& cwd) {
    auto identita = identitaDi(Dove::registro());
    if (!identita || !letta_ || !(*identita == identita_)) {
      registro_ = LetturaRegistro::leggiPer(sceltaPer(cwd));
      ricordi = {};
      // A missing file is looked for again next time, and one that changed a moment ago read again.
      letta_ = identita && fermo(identita->modificato);
      identita_ = identita.value_or(Identita{});
    }
    return registro_;
  }

  Ricordi ricordi;  // answers given for the snapshot held now

 private:
  std::optional<Registro> registro_;
  bool letta_ = false;
  Identita identita_{};
};

}  // namespace

void mcp() {
  auto cwd = cartellaCorrente();
  Istantanea istantanea;
  OperazionePronto pronto = prontoTesto;
  OperazionePrenota prenota = Squadra::prenotaTesto;
  Righe righe(0, rigaMassima);
  while (auto letta = righe.prossima()) {
    std::optional<std::string> risposta;
    if (letta->troppoLunga) {
      risposta = nonValido();
    } else {
      std::string_view riga(letta->testo);
      if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
      if (rifilaSpazi(riga).empty()) continue;
      try {
        const auto& registro = istantanea.per(cwd);
        risposta = rispondi(riga, cwd, registro, adesso(), pronto, prenota, &istantanea.ricordi);
      } catch (...) {
        continue;  // a failing request never ends the loop
      }
    }
    if (!risposta) continue;
    *risposta += '\n';
    std::fwrite(risposta->data(), 1, risposta->size(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace tesmo::MCP
