# Lists the site's files for the page and the service worker:
#   cmake -DSITE=<folder> -DPAGE=<index.html> -DTEMPLATE=<sw.js.in> -DLATER_TABLES=<a,b> -P site_files.cmake
# Writes files.js (every file the page loads itself, with its size and
# SHA-256, and which the program reads, and of those the tables fetched only
# when their first building begins), index.html (the page, asking for its
# files by their digests) and sw.js (the page's own digest and where the
# list is). Run again on a changed folder, it makes that folder a build of
# its own.
cmake_minimum_required(VERSION 3.20)
file(GLOB_RECURSE all RELATIVE ${SITE} ${SITE}/*)
list(FILTER all EXCLUDE REGEX "^(\\.|sw\\.js$|files\\.js$|index\\.html$)")
list(FILTER all EXCLUDE REGEX "/\\.")
list(SORT all)
string(REPLACE "," ";" later_tables "${LATER_TABLES}")

# A file's address carries the first digits of its digest, so every build's
# bytes have a name of their own in a cache.
file(READ ${PAGE} page)
file(SHA256 ${PAGE} page_template_sum)
set(digests "index.html ${page_template_sum}\n")
set(entries "")
foreach(path ${all})
  file(SHA256 ${SITE}/${path} sum)
  file(SIZE ${SITE}/${path} size)
  string(APPEND digests "${path} ${sum}\n")
  set(more "")
  # What the program opens: the tables, its artwork and its fonts.
  if(path MATCHES "^(assets/|fonts/)" OR path MATCHES "\\.(DAT|IDX|BLB)$")
    string(APPEND more ", \"program\": true")
    if(path MATCHES "^([A-Za-z]+)\\.(DAT|IDX|BLB)$")
      set(name ${CMAKE_MATCH_1})
      if(name IN_LIST later_tables)
        string(APPEND more ", \"table\": \"${name}\"")
      endif()
    endif()
  endif()
  list(APPEND entries "  {\"path\": \"${path}\", \"size\": ${size}, \"sha256\": \"${sum}\"${more}}")
  string(SUBSTRING ${sum} 0 16 short)
  string(REPLACE "\"${path}\"" "\"${path}?v=${short}\"" page "${page}")
  if(path STREQUAL "download.js")
    set(download "${path}?v=${short}")
  endif()
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING ${version} 0 16 version)
list(JOIN entries ",\n" entries)

# Written only when changed, so an unchanged site is not rebuilt.
function(write_if_changed path text)
  file(WRITE ${path}.new "${text}")
  file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.new)
endfunction()

write_if_changed(${SITE}/files.js "// Written by the build: every file the page loads itself, with its size and
// SHA-256. `program`: the program reads it, and it is put in the program's
// folder before the program starts, but for a `table`'s, which come when the
// first building of that table's kind begins.
self.tambloVersion = \"${version}\";
self.tambloFiles = [
${entries}
];
")
file(SHA256 ${SITE}/files.js list_sum)
file(SIZE ${SITE}/files.js list_size)
string(SUBSTRING ${list_sum} 0 16 short)
set(list_address "files.js?v=${short}")
string(REPLACE "\"files.js\"" "\"${list_address}\"" page "${page}")
write_if_changed(${SITE}/index.html "${page}")
file(SHA256 ${SITE}/index.html page_sum)
file(SIZE ${SITE}/index.html page_size)

set(PAGE_FILE "{\"path\": \"./\", \"size\": ${page_size}, \"sha256\": \"${page_sum}\"}")
set(LIST_FILE "{\"path\": \"files.js\", \"size\": ${list_size}, \"sha256\": \"${list_sum}\"}")
set(DOWNLOAD "${download}")
set(FILES "${list_address}")
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
