// Folder import/: the HTML and MIME import. It may use editing/ and what lies below it.
//
// ZeltoRTItem::SynchronizeAttachments and ZeltoRTItem::ConvertCIDToDisk, carried out on the HTML part of the item's
// MIME body (attachsync.cpp).
#pragma once

// Fills the item hook table's entries of the two conversions where they are empty (RegisterHtmlImport calls it).
void RegisterAttachmentSync();
