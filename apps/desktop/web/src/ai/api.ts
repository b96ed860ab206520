// The records of local AI as the program sends them (generated from the back end's type catalogue), and the
// commands the AI views call: local AI's state and its model download, the reminder of its offer, and the
// assistant's plans and rules.
import {useMemo} from 'react';
import type {Bridge} from '../bridge';
import {useBridge} from '../bridgeContext';
import {invokeCommand, type CommandArgs, type CommandResult} from '../commands';
import type {AiChoice, AiStatus} from '../generated/bindings';

export type {AiBenchmark, AiChoice, AiDownload, AiHardware, AiPhase, AiStatus} from '../generated/bindings';

type Input<
    K extends
        'ai.assistant_plan' | 'ai.assistant_execute' | 'ai.assistant_select_account' | 'ai.assistant_update_content',
> = CommandArgs<K>['input'];

export class AiApi {
    constructor(readonly bridge: Bridge) {}

    // ---- Local AI and its models ----

    status(): Promise<AiStatus> {
        return invokeCommand(this.bridge, 'ai.status');
    }

    // The user's answer to the offer of local AI ("never" or "later").
    choose(choice: AiChoice): Promise<AiStatus> {
        return invokeCommand(this.bridge, 'ai.choice', {choice});
    }

    activate(acceptEmbeddingTerms: boolean): Promise<AiStatus> {
        return invokeCommand(this.bridge, 'ai.activate', {acceptEmbeddingTerms});
    }

    deactivate(removeModels: boolean): Promise<AiStatus> {
        return invokeCommand(this.bridge, 'ai.deactivate', {removeModels});
    }

    pauseDownload(): Promise<AiStatus> {
        return invokeCommand(this.bridge, 'ai.download_pause');
    }

    resumeDownload(): Promise<AiStatus> {
        return invokeCommand(this.bridge, 'ai.download_resume');
    }

    cancelDownload(): Promise<AiStatus> {
        return invokeCommand(this.bridge, 'ai.download_cancel');
    }

    // Whether the reminder of the offer is due now; the program counts it as shown when it says so.
    claimReminder(): Promise<boolean> {
        return invokeCommand(this.bridge, 'ai.reminder_claim');
    }

    // ---- The assistant ----

    plan(input: Input<'ai.assistant_plan'>): Promise<CommandResult<'ai.assistant_plan'>> {
        return invokeCommand(this.bridge, 'ai.assistant_plan', {input});
    }

    selectAccount(input: Input<'ai.assistant_select_account'>): Promise<CommandResult<'ai.assistant_select_account'>> {
        return invokeCommand(this.bridge, 'ai.assistant_select_account', {input});
    }

    updateContent(input: Input<'ai.assistant_update_content'>): Promise<CommandResult<'ai.assistant_update_content'>> {
        return invokeCommand(this.bridge, 'ai.assistant_update_content', {input});
    }

    execute(input: Input<'ai.assistant_execute'>): Promise<CommandResult<'ai.assistant_execute'>> {
        return invokeCommand(this.bridge, 'ai.assistant_execute', {input});
    }

    rules(): Promise<CommandResult<'ai.assistant_rules'>> {
        return invokeCommand(this.bridge, 'ai.assistant_rules');
    }

    updateRules(
        rules: CommandArgs<'ai.assistant_update_rules'>['rules'],
    ): Promise<CommandResult<'ai.assistant_update_rules'>> {
        return invokeCommand(this.bridge, 'ai.assistant_update_rules', {rules});
    }

    // ---- What the assistant offers from the other features ----

    // The accounts an action may be sent from (all of them, for their names).
    accounts(): Promise<CommandResult<'accounts.list'>> {
        return invokeCommand(this.bridge, 'accounts.list');
    }

    // The accounts the composer offers as senders.
    senders(): Promise<CommandResult<'compose.accounts'>> {
        return invokeCommand(this.bridge, 'compose.accounts');
    }
}

export function aiApi(bridge: Bridge): AiApi {
    return new AiApi(bridge);
}

export function useAiApi(): AiApi {
    const bridge = useBridge();
    return useMemo(() => new AiApi(bridge), [bridge]);
}
