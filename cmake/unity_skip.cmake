# Files a unity build compiles alone: each defines a file-local name (in an anonymous
# namespace or static) that another file of its folder defines too.
set(TARVO_UNITY_SKIP
  app/page_controller/native_read_page_controller_marks.cpp
  app/page_controller/native_read_page_controller_navigation.cpp
  app/page_controller/native_read_page_controller_progress.cpp
  app/page_controller/read_page_controller.cpp
  app/page_controller/reader_mark_store.cpp
  app/service/archive/comic_file_sorter.cpp
  app/service/archive/rar_worker.cpp
  app/service/archive/seven_zip_verified_sink.cpp
  app/service/comic_image_decoder_service.cpp
  app/service/convert_archive_to_comic_nested.cpp
  app/service/convert_epub_to_comic.cpp
  app/user_page/read_pages/edit_pdf_style_page.cpp
  app/user_page/read_pages/style_preset_sheet.cpp
  reader_core/src/layout/page_layout/layout_builder_inline.cpp
  reader_core/src/layout/page_layout/layout_builder_lines.cpp
  reader_core/src/layout/page_layout/layout_builder_vertical.cpp
  reader_core/src/layout/page_layout/measured_block.cpp
  reader_core/src/layout/reader_session/native_reader_session_pagination.cpp
  reader_core/src/mobi/mobi_worker.cpp
  reader_core/src/text/reader_semantic_text.cpp
)
