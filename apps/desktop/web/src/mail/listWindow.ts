// The virtualised lists' shared measures.

// Rows kept in the document above and below the visible ones, so a short scroll shows rows already laid out.
export const kOverscanRows = 8;
// The box's height before it has been measured (a list rendered while hidden, or in a test without layout).
export const kUnmeasuredBoxHeight = 1200;
