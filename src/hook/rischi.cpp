#include "hook/rischi.hpp"

#include <algorithm>
#include <set>

#include "base/texto.hpp"

namespace tesmo::Vigile {

namespace {

bool eParola(const std::vector<std::string>& argomenti, std::initializer_list<std::string_view> cercate) {
  return std::any_of(argomenti.begin(), argomenti.end(), [&](const std::string& a) {
    return std::find(cercate.begin(), cercate.end(), a) != cercate.end();
  });
}

// Keys of git's configuration that make git run a program, or look for its settings, objects or remotes
// elsewhere. Whatever an agent writes there runs later as whoever runs git in the project: the observer, the
// queue, the person. Section and variable as git compares them (lower case); "*" stands for a subsection, or
// for the whole section when it ends the pattern.
constexpr std::string_view kChiaviRischiose[] = {
    "core.fsmonitor",
    "core.hookspath",
    "core.sshcommand",
    "core.editor",
    "core.pager",
    "core.gitproxy",
    "core.askpass",
    "core.worktree",
    "core.attributesfile",
    "core.alternaterefscommand",
    "diff.external",
    "diff.*.textconv",
    "diff.*.command",
    "filter.*",
    "merge.*.driver",
    "protocol.*",
    "remote.*.url",
    "remote.*.pushurl",
    "remote.*.uploadpack",
    "remote.*.receivepack",
    "uploadpack.*",
    "url.*",
    "alias.*",
    "include.path",
    "includeif.*",
    "credential.helper",
    "credential.*.helper",
    "gpg.program",
    "gpg.*.program",
    "sequence.editor",
    "pager.*",
    "submodule.*.update",
    "difftool.*.cmd",
    "mergetool.*.cmd",
    "trailer.*.command",
    "trailer.*.cmd",
    "web.browser",
    "browser.*.cmd",
    "browser.*.path",
};

std::string minuscolo(std::string_view testo) {
  std::string r(testo);
  for (auto& c : r) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return r;
}

// Whether a key (section[.subsection].variable) is one of kChiaviRischiose.
bool chiaveRischiosa(std::string_view chiave) {
  auto primo = chiave.find('.');
  auto ultimo = chiave.rfind('.');
  if (primo == std::string_view::npos) return false;
  auto sezione = minuscolo(chiave.substr(0, primo));
  auto variabile = minuscolo(chiave.substr(ultimo + 1));
  bool conSotto = ultimo != primo;
  for (auto schema : kChiaviRischiose) {
    auto p1 = schema.find('.');
    auto p2 = schema.rfind('.');
    if (schema.substr(0, p1) != sezione) continue;
    auto resto = schema.substr(p2 + 1);
    if (p1 == p2 && resto == "*") return true;                     // the whole section
    if (p1 == p2 && !conSotto && resto == variabile) return true;  // section.variable
    if (p1 != p2 && conSotto && resto == variabile) return true;   // section.*.variable
  }
  return false;
}

// Whether a section name (of a section renamed or removed) holds keys of kChiaviRischiose.
bool sezioneRischiosa(std::string_view nome) {
  auto sezione = minuscolo(nome.substr(0, nome.find('.')));
  for (auto schema : kChiaviRischiose) {
    if (schema.substr(0, schema.find('.')) == sezione) return true;
  }
  return false;
}

// Whether a key is written as git reads one: section and variable of letters, digits and "-", the variable
// starting with a letter, any subsection between them.
bool chiaveBenScritta(std::string_view chiave) {
  auto primo = chiave.find('.'), ultimo = chiave.rfind('.');
  if (primo == std::string_view::npos || primo == 0 || ultimo + 1 >= chiave.size()) return false;
  auto parola = [](std::string_view p) {
    return std::all_of(p.begin(), p.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
  };
  auto variabile = chiave.substr(ultimo + 1);
  bool lettera = (variabile[0] >= 'a' && variabile[0] <= 'z') || (variabile[0] >= 'A' && variabile[0] <= 'Z');
  return parola(chiave.substr(0, primo)) && parola(variabile) && lettera;
}

// Whether a quote in the line stands inside a word (core.fs"monitor"): the reader drops quoted text, so such
// a word is read cut short.
bool virgoletteDentroUnaParola(std::string_view riga) {
  auto separa = [](char c) { return std::string_view(" \t\r\n;|&()").find(c) != std::string_view::npos; };
  for (std::size_t i = 0; i < riga.size(); ++i) {
    char c = riga[i];
    if (c == '\\') {
      ++i;  // quotes the next character, as the reader does
    } else if (c == '"' || c == '\'') {
      if (i > 0 && !separa(riga[i - 1])) return true;
      auto fine = riga.find(c, i + 1);
      if (fine == std::string_view::npos) return false;
      if (fine + 1 < riga.size() && !separa(riga[fine + 1])) return true;
      i = fine;
    }
  }
  return false;
}

// The branches a git subcommand creates, moves or deletes, as written (a name, or refs/heads/ and a name).
// What it cannot read (update-ref --stdin, a quoted name) is left to the git guard.
std::vector<std::string> ramiScritti(const std::string& sotto, const std::vector<std::string>& argomenti) {
  // The value of an option among `opzioni`, joined ("-bnome", "--orphan=nome") or the next word.
  auto valori = [&](std::initializer_list<std::string_view> brevi,
                    std::initializer_list<std::string_view> lunghe) {
    std::vector<std::string> trovati;
    for (std::size_t i = 0; i < argomenti.size(); ++i) {
      const auto& a = argomenti[i];
      for (auto b : brevi) {
        if (a.rfind(b, 0) != 0) continue;
        if (a.size() > b.size())
          trovati.push_back(a.substr(b.size()));
        else if (i + 1 < argomenti.size())
          trovati.push_back(argomenti[i + 1]);
      }
      for (auto l : lunghe) {
        if (a == l && i + 1 < argomenti.size()) trovati.push_back(argomenti[i + 1]);
        if (a.rfind(std::string(l) + "=", 0) == 0) trovati.push_back(a.substr(l.size() + 1));
      }
    }
    return trovati;
  };
  std::vector<std::string> posizionali;
  static const std::set<std::string_view> kConValore = {"-u",       "--set-upstream-to", "--format",
                                                        "--sort",   "--contains",        "--no-contains",
                                                        "--merged", "--no-merged",       "--points-at"};
  for (std::size_t i = 0; i < argomenti.size(); ++i) {
    if (kConValore.count(argomenti[i]) != 0) {
      ++i;
    } else if (argomenti[i].rfind('-', 0) != 0) {
      posizionali.push_back(argomenti[i]);
    }
  }
  if (sotto == "branch") {
    if (eParola(argomenti, {"-r", "--remotes"})) return {};  // remote-tracking branches
    if (eParola(argomenti, {"-d", "-D", "--delete", "-m", "-M", "--move", "-c", "-C", "--copy"}))
      return posizionali;
    if (eParola(argomenti,
                {"-l", "--list", "-a", "--all", "-v", "-vv", "--verbose", "--show-current", "-u",
                 "--set-upstream-to", "--unset-upstream", "--edit-description", "--contains", "--no-contains",
                 "--merged", "--no-merged", "--points-at", "--format", "--sort"}) ||
        std::any_of(argomenti.begin(), argomenti.end(),
                    [](const std::string& a) { return a.rfind("--set-upstream-to=", 0) == 0; }))
      return {};
    if (posizionali.empty()) return {};
    return {posizionali.front()};  // made, or with -f moved; what follows is where it starts
  }
  if (sotto == "checkout") return valori({"-b", "-B"}, {"--orphan"});
  if (sotto == "switch") return valori({"-c", "-C"}, {"--create", "--force-create", "--orphan"});
  if (sotto == "worktree") return valori({"-b", "-B"}, {});
  if (sotto == "update-ref")
    return posizionali.empty() ? posizionali : std::vector<std::string>{posizionali.front()};
  if (sotto == "symbolic-ref") {
    if (posizionali.size() >= 2 || eParola(argomenti, {"-d", "--delete"}))
      return posizionali.empty() ? posizionali : std::vector<std::string>{posizionali.front()};
    return {};
  }
  if (sotto == "fetch" || sotto == "pull") {
    std::vector<std::string> destinazioni;
    for (const auto& a : posizionali) {
      if (auto dopo = a.rfind(':'); dopo != std::string::npos) destinazioni.push_back(a.substr(dopo + 1));
    }
    return destinazioni;
  }
  return {};
}

}  // namespace

// A key it cannot read (quoted, or cut by a quote inside it anywhere in the line: the reader drops quoted
// text) counts as a risky one, and so does a read of such a key without an explicit read option, since the
// value after it may have been quoted away.
std::optional<std::string> configurazioneRischiosa(const std::string& sotto,
                                                   const std::vector<std::string>& argomenti,
                                                   std::string_view riga) {
  const std::string perche =
      ": fa eseguire programmi o manda git altrove, e varrebbe anche per Tesmo e per chi lo usa. Se serve, "
      "chiedilo a chi usa Tesmo.";
  if (sotto == "remote") {
    auto primo = std::find_if(argomenti.begin(), argomenti.end(),
                              [](const std::string& a) { return a.rfind('-', 0) != 0; });
    if (primo != argomenti.end() && (*primo == "add" || *primo == "set-url" || *primo == "rename"))
      return "Tesmo: niente git remote " + *primo + perche;
    return std::nullopt;
  }
  if (sotto != "config") return std::nullopt;
  static const std::set<std::string_view> kConValore = {"-f",        "--file",    "--blob", "--type",
                                                        "--default", "--comment", "--value"};
  static const std::set<std::string_view> kLetture = {
      "--get",  "--get-all", "--get-regexp", "--get-urlmatch", "--get-color", "--get-colorbool", "-l",
      "--list", "get",       "list"};
  std::vector<std::string> posizionali;
  bool lettura = false, sezioni = false;
  for (std::size_t i = 0; i < argomenti.size(); ++i) {
    const auto& a = argomenti[i];
    if (a == "-e" || a == "--edit" || (posizionali.empty() && a == "edit"))
      return "Tesmo: niente git config --edit" + perche;
    if (a == "--rename-section" || a == "--remove-section") sezioni = true;
    if (kLetture.count(a) != 0 && (a.front() == '-' || posizionali.empty())) lettura = true;
    if (kConValore.count(a) != 0) {
      ++i;
    } else if (a.rfind('-', 0) != 0) {
      posizionali.push_back(a);
    }
  }
  if (lettura) return std::nullopt;
  if (!posizionali.empty() &&
      (posizionali.front() == "rename-section" || posizionali.front() == "remove-section")) {
    sezioni = true;
    posizionali.erase(posizionali.begin());
  } else if (!posizionali.empty() && (posizionali.front() == "set" || posizionali.front() == "unset")) {
    posizionali.erase(posizionali.begin());
  }
  if (sezioni) {
    for (const auto& s : posizionali) {
      if (sezioneRischiosa(s)) return "Tesmo: niente git config sulla sezione " + s + perche;
    }
    return posizionali.empty()
               ? std::optional("Tesmo: niente git config su una sezione che non leggo" + perche)
               : std::nullopt;
  }
  if (posizionali.empty() || !chiaveBenScritta(posizionali.front()) || virgoletteDentroUnaParola(riga))
    return "Tesmo: non leggo la chiave di questo git config (tra virgolette?): scrivila senza virgolette.";
  if (chiaveRischiosa(posizionali.front())) return "Tesmo: niente git config " + posizionali.front() + perche;
  return std::nullopt;
}

std::optional<std::string> ramoProtettoScritto(const std::string& sotto,
                                               const std::vector<std::string>& argomenti,
                                               const std::vector<std::string>& protetti) {
  for (const auto& scritto : ramiScritti(sotto, argomenti)) {
    auto nome = iniziaCon(scritto, "refs/heads/") ? restoDopo(scritto, "refs/heads/") : scritto;
    // update-ref and symbolic-ref take refs: a bare name there is not a branch.
    if ((sotto == "update-ref" || sotto == "symbolic-ref") && nome == scritto) continue;
    for (const auto& p : protetti) {
      if (!p.empty() && uguali(nome, p)) return p;
    }
  }
  return std::nullopt;
}

}  // namespace tesmo::Vigile
