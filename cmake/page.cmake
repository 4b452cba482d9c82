# Picks the page folder to embed and generates the embedded file table from it.
# With npm sources present, the page is built by Vite whenever a page source changes.
set(TESVAR_PAGE_DIR ${CMAKE_SOURCE_DIR}/web/placeholder)
set(TESVAR_PAGE_DEPENDS "")
if(TESVAR_BUILD_PAGE AND EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  file(GLOB_RECURSE TESVAR_PAGE_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/host/*
    ${CMAKE_SOURCE_DIR}/web/ui/*
    ${CMAKE_SOURCE_DIR}/web/app/*
    ${CMAKE_SOURCE_DIR}/web/account/*
    ${CMAKE_SOURCE_DIR}/web/records/*
    ${CMAKE_SOURCE_DIR}/web/capture/*
    ${CMAKE_SOURCE_DIR}/web/answers/*
    ${CMAKE_SOURCE_DIR}/web/context/*
    ${CMAKE_SOURCE_DIR}/web/workspace/*
    ${CMAKE_SOURCE_DIR}/web/public/*)
  file(GLOB TESVAR_PAGE_TOP CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/*.ts ${CMAKE_SOURCE_DIR}/web/*.tsx ${CMAKE_SOURCE_DIR}/web/*.css
    ${CMAKE_SOURCE_DIR}/web/*.html ${CMAKE_SOURCE_DIR}/web/*.json ${CMAKE_SOURCE_DIR}/web/.env*)
  list(FILTER TESVAR_PAGE_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
  # The page reads the prompt catalog too.
  set(TESVAR_PAGE_CATALOG ${CMAKE_SOURCE_DIR}/shared/prompts.json)
  # The page build generates the callables' module from their contract.
  set(TESVAR_PAGE_CALLABLES ${CMAKE_SOURCE_DIR}/shared/callables.json ${CMAKE_SOURCE_DIR}/tools/callables.mjs)
  # The text cut the page shares with the cloud functions.
  set(TESVAR_PAGE_SHARED ${CMAKE_SOURCE_DIR}/shared/text.ts)
  set(TESVAR_PAGE_STAMP ${CMAKE_BINARY_DIR}/page-build.stamp)
  add_custom_command(
    OUTPUT ${TESVAR_PAGE_STAMP}
    COMMAND ${CMAKE_COMMAND} -E env ${TESVAR_PAGE_BUILD_ENV} ${CMAKE_SOURCE_DIR}/scripts/build-page
    COMMAND ${CMAKE_COMMAND} -E touch ${TESVAR_PAGE_STAMP}
    DEPENDS ${TESVAR_PAGE_SOURCES} ${TESVAR_PAGE_TOP} ${TESVAR_PAGE_CATALOG} ${TESVAR_CONTRACT_SOURCES} ${TESVAR_PAGE_CALLABLES} ${TESVAR_PAGE_SHARED}
            ${CMAKE_SOURCE_DIR}/scripts/build-page
            ${TESVAR_PAGE_BUILD_ENV_FILE}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web
    COMMENT "Building the page with Vite"
    VERBATIM)
  set(TESVAR_PAGE_DIR ${CMAKE_SOURCE_DIR}/web/dist)
  set(TESVAR_PAGE_DEPENDS ${TESVAR_PAGE_STAMP})
else()
  # The sanitizer builds run the real page, which the release build made, without npm of their own.
  set(TESVAR_BUILT_PAGE "" CACHE PATH "With TESVAR_BUILD_PAGE off: a built page folder to embed instead of the placeholder")
  if(TESVAR_BUILT_PAGE)
    if(NOT EXISTS ${TESVAR_BUILT_PAGE}/index.html)
      message(FATAL_ERROR "TESVAR_BUILT_PAGE (${TESVAR_BUILT_PAGE}) holds no built page: run scripts/build-page first")
    endif()
    set(TESVAR_PAGE_DIR ${TESVAR_BUILT_PAGE})
  endif()
  file(GLOB_RECURSE TESVAR_PAGE_DEPENDS CONFIGURE_DEPENDS ${TESVAR_PAGE_DIR}/*)
endif()

# tesvar_embed_page(<folder> <output.cpp> <depends...>): a file table from a built page folder.
function(tesvar_embed_page folder output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND embed_assets ${folder} ${output}
    DEPENDS embed_assets ${ARGN}
    COMMENT "Embedding ${folder}"
    VERBATIM)
endfunction()

set(TESVAR_PAGE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/page_assets.cpp)
tesvar_embed_page(${TESVAR_PAGE_DIR} ${TESVAR_PAGE_ASSETS_CPP} ${TESVAR_PAGE_DEPENDS})
# Compiled once, apart from the executables that embed it: as a source of each, its generation
# would wait for that executable's libraries (the fuzz targets would build the GTK half).
add_library(tesvar_page_assets OBJECT ${TESVAR_PAGE_ASSETS_CPP})
target_include_directories(tesvar_page_assets PRIVATE ${CMAKE_SOURCE_DIR}/src/platform)

# tesvar_embed_text(<file> <symbol> <out-var>): a text file compiled in as a string_view.
function(tesvar_embed_text file symbol outvar)
  get_filename_component(name ${file} NAME_WE)
  set(output ${CMAKE_BINARY_DIR}/generated/${name}_text.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND embed_text ${file} ${output} ${symbol}
    DEPENDS embed_text ${file}
    VERBATIM)
  set(${outvar} ${${outvar}} ${output} PARENT_SCOPE)
endfunction()

set(TESVAR_GENERATED_CORE_SOURCES "")
set(TESVAR_GENERATED_PLATFORM_SOURCES "")
tesvar_embed_text(${CMAKE_SOURCE_DIR}/config/app.json "tesvar::platform::app_config_text" TESVAR_GENERATED_PLATFORM_SOURCES)
tesvar_embed_text(${CMAKE_SOURCE_DIR}/config/security.json "tesvar::platform::security_config_text" TESVAR_GENERATED_PLATFORM_SOURCES)
tesvar_embed_text(${CMAKE_SOURCE_DIR}/src/platform/host/bridge.js "tesvar::platform::bridge_script_text" TESVAR_GENERATED_PLATFORM_SOURCES)
tesvar_embed_text(${CMAKE_SOURCE_DIR}/icons/32x32.rgba "tesvar::platform::window_icon_rgba" TESVAR_GENERATED_PLATFORM_SOURCES)
tesvar_embed_text(${CMAKE_SOURCE_DIR}/shared/prompts.json "tesvar::prompts_json_text" TESVAR_GENERATED_CORE_SOURCES)
