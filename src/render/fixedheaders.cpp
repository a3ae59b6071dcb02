/*
 * Builds the style sheet and JavaScript that a page's switchable tables and sections need, and
 * appends them to the render output in one piece. Each of four blocks (tabs, sections, click
 * tables, captions) is written when its run flag and its option are both set, so the run flags
 * must be final before the call. A block is either the caller's replacement text or a built-in
 * one, collected in a Writer whose built-in functions share one script element. Nothing here
 * records that it ran, so a second call appends the texts again.
 */
#include "render/fixedheaders.h"

#include <string>

#include "render/output.h"
#include "session/escape.h"
#include "session/property.h"

namespace {

// The selected look depends on the body's id matching the item's class, and is spelled out for
// tab1 to tab4 only.
const char* const kTabStyle[] = {
    "<style type=\"text/css\">", "ul#tabnav {", "font: bold 11px verdana, arial, sans-serif;",
    "list-style-type: none;", "padding-bottom: 24px;", "padding-left: 10px;", "border-bottom:none;", "margin: 0;",
    "}", "ul#tabnav li {", "float: left;", "height: 21px;", "background-color: #cfc;", "margin: 2px 2px 0 2px;",
    "border: 1px solid #6c6;", "border-bottom:none;", "}", "body#tab1 li.tab1, body#tab2 li.tab2,",
    "body#tab3 li.tab3, body#tab4 li.tab4 {", "border-bottom: 1px solid #fff;", "background-color: #fff;", "}",
    "body#tab1 li.tab1 a, body#tab2 li.tab2 a,", "body#tab3 li.tab3 a, body#tab4 li.tab4 a {", "color: #000;", "}",
    "", "#tabnav a {", "float: left;", "display: block;", "color: #666;", "text-decoration: none;", "padding: 4px;",
    "}", "#tabnav a:hover {", "background: #fff;", "}", "</style>",
};

const char* const kSection[] = {
    "function expandCollapseSection(i){",
    " if (document.getElementById){",
    "  if (document.getElementById('sctn'+i+'c').style.display == 'none'){",
    "   document.getElementById('sctn'+i+'c').style.display='block';",
    "   document.getElementById('sctnc'+i+'c').innerHTML='&#x25BC;'",
    "   document.getElementById('sctnt'+i+'c').style.display='none';",
    "  } else {",
    "   document.getElementById('sctn'+i+'c').style.display='none';",
    "   document.getElementById('sctnc'+i+'c').innerHTML='&#x25B6';",
    "   document.getElementById('sctnt'+i+'c').style.display='inline';",
    " }}",
    "}",
};

// Shows the row after row i and hides the rest, wrapping at the end: with 3 rows, i=1 shows row 2
// and i=3 shows row 1.
const char* const kClick[] = {
    "function clickTblForward(numberOfRows, tbl, i){",
    " if (document.getElementById){",
    "  for (f=1;f<numberOfRows+1;f++){",
    "    if ((i==numberOfRows && f==1)||(f == i+1)){",
    "      document.getElementById('ktbl'+tbl+'row'+f).style.display='block';",
    "    } else {",
    "      document.getElementById('ktbl'+tbl+'row'+f).style.display='none';",
    "    }",
    "  }",
    " }",
    "}",
};

// A null or empty setting gives the fallback. The result is escaped because callers put it between
// single quotes in a script.
std::string Colour(const render_info* ri, int index, const char* fallback) {
  const char* given = ri->settings.css_colors[index];
  const char* text = given != nullptr && given[0] != '\0' ? given : fallback;
  std::string out;
  EscapeJavaScriptString(out, text, std::char_traits<char>::length(text));
  return out;
}

struct Writer {
  std::string text;
  bool script_open = false;
  // The line end matters in scripts: the opening "<!--" comments out the rest of its own line, so
  // code must start on the next.
  void Line(const std::string& line) {
    text += line;
    text += '\n';
  }
  template <size_t N>
  void Lines(const char* const (&lines)[N]) {
    for (const char* l : lines) Line(l);
  }
  // Later calls do nothing, so whichever block first needs a script opens it and the others add to
  // it.
  void OpenScript() {
    if (script_open) return;
    text += '\n';
    Line("<script type=\"text/javascript\">");
    Line("<!--");
    script_open = true;
  }
};

// Leaves value untouched when the key is not found. A found key replaces the built-in text even if
// its value is empty.
bool Override(const render_info* ri, const char* key, std::string& value) {
  // One byte beyond the limit leaves room for the terminating zero, where the assign below stops.
  std::string buffer(kPropertyStringLimit + 1, '\0');
  if (!GetPropertyString(ri->settings.option_text, key, buffer.data())) return false;
  value.assign(buffer.c_str());
  return true;
}

}  // namespace

NotesStatus WriteFixedHeaderScripts(render_info* ri) {
  if (ri == nullptr) return ERR_BAD_ARGUMENT;
  const rendersettings_info& s = ri->settings;
  // Holds back only the built-in functions; the tab style sheet and replacement texts are still
  // written.
  const bool pseudo = (s.option_flags6 & kOptPseudoJavaScript) != 0;
  Writer w;
  std::string value;
  if (ri->run.has_tabbed_tables && (s.option_flags2 & kOptTabbedTablesInCSS)) {
    if (Override(ri, "TabbedCSSHeader=", value)) {
      w.text += value;
    } else {
      w.text += '\n';
      // Must come before OpenScript, since a style element cannot stand inside the script.
      w.Lines(kTabStyle);
      if (!pseudo) {
        w.OpenScript();
        w.Line("function switchTab(numberOfTabs, tbl, i){");
        w.Line(" if (document.getElementById){");
        w.Line("  for (f=1;f<numberOfTabs+1;f++){");
        w.Line("   document.getElementById('ttbl'+tbl+'row'+f).style.display='none';");
        w.Line("   document.getElementById('t'+tbl+'link'+f).style.background='" + Colour(ri, 2, "#e0e0e0") + "';");
        w.Line("   document.getElementById('t'+tbl+'link'+f).style.color='" + Colour(ri, 3, "#0e0e0e") + "';");
        w.Line("  }");
        // Runs after the loop has hidden every tab and given it colours 2 and 3, so that tab i
        // alone ends up visible with colours 4 and 5.
        w.Line("  document.getElementById('ttbl'+tbl+'row'+i).style.display='block';");
        w.Line("  document.getElementById('t'+tbl+'link'+i).style.background='" + Colour(ri, 4, "#f7f7f7") + "';");
        w.Line("  document.getElementById('t'+tbl+'link'+i).style.color='" + Colour(ri, 5, "#000000") + "';");
        w.Line(" }");
        w.Line("}");
      }
    }
  }
  if (ri->run.has_sections && (s.option_flags2 & kOptSectionsInCSS)) {
    if (Override(ri, "SectionCSSHeader=", value)) {
      w.text += value;
    } else if (!pseudo) {
      w.OpenScript();
      w.Lines(kSection);
    }
  }
  if (ri->run.has_click_tables && (s.option_flags5 & kOptOnClickTablesInCSS)) {
    if (Override(ri, "ClickCSSHeader=", value)) {
      w.text += value;
    } else if (!pseudo) {
      w.OpenScript();
      w.Lines(kClick);
    }
  }
  if (ri->run.has_caption_tables && (s.option_flags5 & kOptCaptionTablesInCSS)) {
    if (Override(ri, "CaptionCSSHeader=", value)) {
      w.text += value;
    } else if (!pseudo) {
      w.OpenScript();
      w.Line("function switchCaption(numberOfCaptions, tbl, i){");
      w.Line(" if (document.getElementById){");
      w.Line("  for (f=1;f<numberOfCaptions+1;f++){");
      w.Line("   document.getElementById('ctbl'+tbl+'row'+f).style.display='none';");
      w.Line("   document.getElementById('ctbl'+tbl+'row'+f).style.background='" + Colour(ri, 0, "#c0c0c0") + "';");
      w.Line("  }");
      // As with tabs, the chosen row is set last, or the loop would hide it again; colour 0 is for
      // the others, colour 1 for this one.
      w.Line("  document.getElementById('ctbl'+tbl+'row'+i).style.display='block';");
      w.Line("  document.getElementById('ctbl'+tbl+'row'+i).style.background='" + Colour(ri, 1, "#f0f0f0") + "';");
      w.Line(" }");
      w.Line("}");
    }
  }
  if (w.script_open) {
    // The "//" keeps JavaScript from reading the closing "-->" as code.
    w.Line("//-->");
    w.Line("</script>");
  }
  // With no block enabled this still appends, with length 0, and its status is the result.
  return RenderOutputAppend(ri, w.text.data(), static_cast<uint32_t>(w.text.size()));
}
