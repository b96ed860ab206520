// The settings window with the pages of the features it shows beside its own: local AI and the assistant's rules,
// the AI agents, and the drive. The window itself imports none of them.
import {AgentSettings} from './agents/AgentSettings';
import {AiSettings} from './ai/AiSettings';
import {AssistantRulesSettings} from './ai/AssistantRulesSettings';
import type {Bridge} from './bridge';
import {DriveSettings} from './drive/DriveSettings';
import {SettingsWindow} from './settings/SettingsWindow';

export function SettingsSurface({bridge}: {bridge: Bridge}) {
    return (
        <SettingsWindow
            bridge={bridge}
            pages={{
                'local-ai': (
                    <>
                        <AiSettings bridge={bridge} />
                        <AssistantRulesSettings bridge={bridge} />
                    </>
                ),
                agents: <AgentSettings bridge={bridge} />,
                drive: <DriveSettings bridge={bridge} />,
            }}
        />
    );
}

export default SettingsSurface;
