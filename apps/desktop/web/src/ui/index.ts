// The window's design system: its tokens (tokens.css, base.css, components.css, loaded once by the page) and the
// components every window is built from. See README.md beside this file.
import './tokens.css';
import './base.css';
import './components.css';

export {Avatar, avatarColour, initialsOf} from './Avatar';
export {Badge} from './Badge';
export {Banner, type BannerTone} from './Banner';
export {BoxedList, BoxedRow} from './BoxedList';
export {Button, type ButtonKind} from './Button';
export {DateField, TimeField} from './DateField';
export {DateTimeField} from './DateTimeField';
export {Dialog, type DialogAction} from './Dialog';
export {EmptyState} from './EmptyState';
export {FormField} from './FormField';
export {HeaderBar, Toolbar, ToolbarSeparator, toolbarKeys} from './HeaderBar';
export {IconButton} from './IconButton';
export {ListRow} from './ListRow';
export {Menu, MenuButton, useContextMenu, placeMenu, type MenuEntry} from './Menu';
export {PaneHeader} from './PaneHeader';
export {ProgressBar, Spinner} from './Progress';
export {Switch} from './Switch';
export {useTooltip, tooltipText, placeTooltip} from './Tooltip';
export {VirtualList} from './VirtualList';
export {profileIcon} from './profileIcons';
export {appearanceOf, applyAppearance, isDark, useIsDark, type Appearance} from './appearance';
