// Placeholder: the page bridge provides the interop check.
