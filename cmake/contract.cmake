# The page interface (shared/commands.json) gives the native build a header of the command names,
# argument keys and event names (the command table is checked against it at compile time) and
# gives the page its TypeScript types (scripts/build-page generates those).
find_program(TESVAR_NODE node REQUIRED)
set(TESVAR_CONTRACT_SOURCES
  ${CMAKE_SOURCE_DIR}/shared/commands.json
  ${CMAKE_SOURCE_DIR}/config/security.json
  ${CMAKE_SOURCE_DIR}/tools/contract.mjs)
set(TESVAR_CONTRACT_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated/include)
set(TESVAR_CONTRACT_HEADER ${TESVAR_CONTRACT_INCLUDE_DIR}/command_contract.hpp)
add_custom_command(
  OUTPUT ${TESVAR_CONTRACT_HEADER}
  COMMAND ${TESVAR_NODE} ${CMAKE_SOURCE_DIR}/tools/contract.mjs --cpp ${TESVAR_CONTRACT_HEADER}
  DEPENDS ${TESVAR_CONTRACT_SOURCES}
  COMMENT "Generating the command contract header"
  VERBATIM)
