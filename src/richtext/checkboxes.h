// The built-in 7 x 7 images of an empty and a ticked box that mark the paragraphs of check lists in HTML (as data
// URIs): the renderer writes them as list images, the HTML import recognises them.
#pragma once

constexpr const char* kUncheckedBoxDataUri =
    "data:image/gif;base64,R0lGODlhBwAHAIAAAP///wAAACH5BAAAAAAALAAAAAAHAAcAAAIdTJgwYUKAABEGBAgwIUCACAMCBJgQIECECRMmTAEAOw==";
constexpr const char* kCheckedBoxDataUri =
    "data:image/gif;base64,R0lGODlhBwAHAIAAAP///wAAACH5BAAAAAAALAAAAAAHAAcAAAIdTJgwYUKAABEGBIgwYUCECAMmBJgQYECECRMmTAEAOw==";
