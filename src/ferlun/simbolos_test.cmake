# Checks the dynamic symbol table of the package (cmake -DSO=<libferlun.so> -DREADELF=<readelf>
# -P simbolos_test.cmake): it defines exactly the documented entry points, and no symbol has
# GNU unique binding (glibc never unmaps a library that has one, so an unloaded package would
# keep its state for the next load).
set(esperados CallBackInformacoes CarregaMsg CarregaPacote CriaTela DadosEmpresa
  DescarregaPacote LeMensagens ObtemInformacoes)
execute_process(COMMAND ${READELF} --dyn-syms --wide ${SO}
  OUTPUT_VARIABLE tabela RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${SO}")
endif()
string(REPLACE "\n" ";" linhas "${tabela}")
set(definidos)
set(unicos)
foreach(linha IN LISTS linhas)
  # Num: Value Size Type Bind Vis Ndx Name
  if(linha MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +([A-Z_]+) +([A-Z_]+) +([A-Z_]+) +([A-Z0-9_]+) +([^ ]+)")
    set(bind ${CMAKE_MATCH_2})
    set(ndx ${CMAKE_MATCH_4})
    set(nome ${CMAKE_MATCH_5})
    if(bind STREQUAL "UNIQUE")
      list(APPEND unicos ${nome})
    endif()
    if(NOT ndx STREQUAL "UND" AND NOT bind STREQUAL "LOCAL")
      list(APPEND definidos ${nome})
    endif()
  endif()
endforeach()
if(unicos)
  message(FATAL_ERROR "GNU unique symbols in ${SO}: ${unicos}")
endif()
list(SORT definidos)
if(NOT definidos STREQUAL esperados)
  message(FATAL_ERROR "${SO} exports\n  ${definidos}\ninstead of\n  ${esperados}")
endif()
