#include "mcp/mcp.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/git.hpp"
#include "base/json.hpp"
#include "base/texto.hpp"
#include "hook/vigile.hpp"
#include "ready/pronti.hpp"
#include "reservations/prenotazioni.hpp"

namespace tesmo::MCP {

namespace {

std::string json(const Json& risposta) {
  try {
    return compatto(risposta);
  } catch (const Json::exception&) {
    return "{}";
  }
}

Json errore(const Json& id, int codice, const char* messaggio) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", codice}, {"message", messaggio}}}};
}

Json ok(Json risultato, const Json& id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(risultato)}}; }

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
};

std::optional<Json> chiamaStrumento(const Json& parametri, const Contesto& c) {
  const auto& argomenti = oggettoO(membro(parametri, "arguments"));
  auto nome = stringa(parametri, "name").value_or("");
  auto daEsito = [](const EsitoTesto& esito) { return testo(esito.second, esito.first != 0); };
  if (nome == "tesmo_stato") return testo(stato(c.cwd, c.registro, c.ora), false);
  if (nome == "tesmo_file") {
    return testo(file(stringa(argomenti, "percorso").value_or(""), c.cwd, c.registro, c.ora), false);
  }
  if (nome == "tesmo_pronto") return daEsito(c.pronto(stringa(argomenti, "nota").value_or(""), false));
  if (nome == "tesmo_prenota" || nome == "tesmo_libera") {
    if (!c.prenota) return testo("Non disponibile.", true);
    if (nome == "tesmo_libera") return daEsito(c.prenota(std::nullopt));
    const auto* file = membro(argomenti, "file");
    auto elenco = file ? stringhe(*file) : std::nullopt;
    return daEsito(c.prenota(elenco.value_or(std::vector<std::string>{})));
  }
  if (nome == "tesmo_annulla") return daEsito(c.pronto("", true));
  return std::nullopt;
}

Json inizializza(const Json& parametri) {
  return {{"protocolVersion", stringa(parametri, "protocolVersion").value_or("2024-11-05")},
          {"capabilities", {{"tools", Json::object()}}},
          {"serverInfo", {{"name", "tesmo"}, {"version", versione}}},
          {"instructions",
           "Tesmo coordina più agenti sullo stesso progetto Git. Prima di modificare un file condiviso chiedi "
           "tesmo_file. Non unire e non fare push: a lavoro finito e salvato chiama tesmo_pronto."}};
}

}  // namespace

std::optional<std::string> rispondi(std::string_view riga, const std::string& cwd,
                                    const std::optional<Registro>& registro, double ora,
                                    const OperazionePronto& pronto, const OperazionePrenota& prenota) {
  auto messaggio = analizza(riga);
  if (!messaggio || !messaggio->is_object()) return json(errore(nullptr, -32700, "Messaggio non valido"));
  const auto* id = membro(*messaggio, "id");
  if (id == nullptr || id->is_null()) return std::nullopt;
  const auto& parametri = oggettoO(membro(*messaggio, "params"));
  auto metodo = stringa(*messaggio, "method").value_or("");
  if (metodo == "initialize") return json(ok(inizializza(parametri), *id));
  if (metodo == "ping") return json(ok(Json::object(), *id));
  if (metodo == "tools/list") return json(ok({{"tools", strumenti()}}, *id));
  if (metodo == "tools/call") {
    auto risultato = chiamaStrumento(parametri, Contesto{cwd, registro, ora, pronto, prenota});
    if (!risultato) return json(errore(*id, -32602, "Strumento sconosciuto"));
    return json(ok(std::move(*risultato), *id));
  }
  return json(errore(*id, -32601, "Metodo sconosciuto"));
}

void mcp() {
  auto cwd = cartellaCorrente();
  OperazionePronto pronto = prontoTesto;
  OperazionePrenota prenota = prenotaTesto;
  char* buffer = nullptr;
  std::size_t capacita = 0;
  for (;;) {
    auto letti = ::getline(&buffer, &capacita, stdin);
    if (letti < 0) break;
    std::string_view riga(buffer, static_cast<std::size_t>(letti));
    if (!riga.empty() && riga.back() == '\n') riga.remove_suffix(1);
    if (!riga.empty() && riga.back() == '\r') riga.remove_suffix(1);
    if (rifilaSpazi(riga).empty()) continue;
    std::optional<std::string> risposta;
    try {
      risposta = rispondi(riga, cwd, Registro::leggiPer(Vigile::sceltaPer(cwd)), adesso(), pronto, prenota);
    } catch (...) {
      continue;  // a failing request never ends the loop
    }
    if (!risposta) continue;
    *risposta += '\n';
    std::fwrite(risposta->data(), 1, risposta->size(), stdout);
    std::fflush(stdout);
  }
  std::free(buffer);
}

}  // namespace tesmo::MCP
