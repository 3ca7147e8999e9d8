# The tests that take seconds by design (processes killed at random for a while, a team lease's timings),
# read by ctest: labelled lento besides unit or e2e (ctest -LE lento leaves them out), and given a high cost,
# so a parallel run starts them first instead of ending on them.
set(TESMO_LENTI_UNIT
  Semaforo_.MaiDueTitolariAncheUccidendoAlCaso)
set(TESMO_LENTI_E2E
  Squadra.LaCodaPassaDiManoSenzaUnireDueVolte
  Squadra.LePrenotazioniDiUnaMacchinaFermaDecadono
  Squadra.UnaSpintaLentaNonSembraUnAltraMacchina
  Fai.MaiDueComandiInsiemeAncheUccidendoTesmoFai)
foreach(prova IN LISTS TESMO_LENTI_UNIT)
  set_tests_properties(${prova} PROPERTIES LABELS "unit;lento" COST 100)
endforeach()
foreach(prova IN LISTS TESMO_LENTI_E2E)
  set_tests_properties(${prova} PROPERTIES LABELS "e2e;lento" COST 100)
endforeach()
