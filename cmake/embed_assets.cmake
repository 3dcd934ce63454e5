# vx_embed_assets(<target> <page folder> <output .cpp>)
#
# Compresses every file under the page folder with Brotli into a generated source that defines the
# asset table (config/asset_table.h), and adds it to <target>. The build tool vx_embed_assets must
# exist. The output is regenerated whenever a file of the folder changes.
function(vx_embed_assets target folder output)
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${folder}/*)
  add_custom_command(
    OUTPUT ${output}
    COMMAND vx_embed_assets ${folder} ${output}
    DEPENDS vx_embed_assets ${page_files}
    COMMENT "Embedding the page files of ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
