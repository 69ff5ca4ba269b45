/*
 * Counts paint passes from 1 in one unsynchronised, process-wide number.
 */
#include "reader_core/src/layout/reader_assets/reader_paint_pass.h"

namespace {

quint64 pass = 1;

} // namespace

quint64 ReaderPaintPass::current() { return pass; }

quint64 ReaderPaintPass::begin() { return ++pass; }
