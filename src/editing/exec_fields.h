// The engine's field, editor and render-preparation actions, listed as per-code workers of the property family:
// 69 brings short paragraph definitions to their full size, 71 switches rich-text fields of a form to the web
// editor, 72 turns a MIME field back into a rich-text field, and 88 replaces the fields of a rendered form by their
// values (static text in a field bracket, a keyword control, or a colour or time-zone control).
#pragma once

struct executorworkers_info;

// Lists the workers of codes 69, 71, 72 and 88 in the executor's table.
void ListFieldWorkers(executorworkers_info* table);
