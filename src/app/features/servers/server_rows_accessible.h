#pragma once
// What assistive tools see of the server rows, which are painted by one
// delegate and have no widgets: each row a button with its selected state,
// holding the row's settings action as a button of its own.
namespace kiv {

// Registers the interfaces once; the rows view calls it when made.
void installServerRowsAccessibility();

} // namespace kiv
