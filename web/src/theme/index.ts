// The look shared by every view; each screen brings its own sheet beside it.
import './fonts.css';
import './tokens.css';
import './frame.css';
