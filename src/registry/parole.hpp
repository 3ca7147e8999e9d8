// The registry's records in the words every message about them uses: the agents' texts and the panel's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/record.hpp"

namespace tesmo {

// The Italian label of a state in messages.
std::string_view etichetta(StatoSessione stato);

// Why a branch in state daSistemare cannot be merged, in words that follow "è da sistemare: ".
std::string motivoDaSistemare(const Sessione& sessione);

// The tool's own path in double quotes, as messages name it; set once at start, or found by `trova` the
// first time a message asks (finding it resolves paths, which most of the hook's events never need).
std::string& eseguibileTesmo();
void eseguibileDaTrovare(std::function<std::string()> trova);

// The command that shows what `ramo` (as `remoto` + `ramo`, "origin/" for a fetched one) did to `file` since
// it left `tronco`: "git diff {tronco}...{ramo} -- \"{file}\"", every name quoted or escaped for pasting.
std::string comandoDiff(const std::string& tronco, const std::string& ramo, const std::string& file,
                        std::string_view remoto = "");

// The other branch of the first foreseen clash that names `ramo` and `file`; nothing when that entry
// names no other branch, or when no entry names both.
std::optional<std::string> scontroPrevisto(const ProgettoRegistro& progetto, const std::string& ramo,
                                           const std::string& file);

// The refusal of a change to the trunk or a protected branch `ramo` (made, moved or deleted by an agent).
std::string testoRamoProtetto(const std::string& ramo);

// The first `quanti` names joined with ", ", then " e altri {n}" for the rest.
std::string primiNomi(const std::vector<std::string>& nomi, std::size_t quanti);

// "$12.50": dollars rounded to cents, as every text about spending writes them.
std::string dollari(double importo);

}  // namespace tesmo
