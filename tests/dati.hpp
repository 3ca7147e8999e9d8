// A data directory of its own for tests that touch state files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "aiuto.hpp"
#include "base/dove.hpp"

namespace tesmo::prova {

class ConDati : public ::testing::Test {
 protected:
  void SetUp() override {
    vecchia_ = Dove::base();
    Dove::base() = (dati / "dati");
    for (const auto& [k, v] : ambiente(dati.percorso())) ::setenv(k.c_str(), v.c_str(), 1);
  }
  void TearDown() override { Dove::base() = vecchia_; }
  Cartella dati;

 private:
  std::string vecchia_;
};

}  // namespace tesmo::prova
